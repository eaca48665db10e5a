#include "SimSDK.h"
