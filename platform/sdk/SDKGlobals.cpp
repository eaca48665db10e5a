/*
 * Defines gSDK, the host's main interface, set by GS_InitializeVCOM.
 */
#include "ISDK.h"

VectorWorks::ISDK* gSDK = nullptr;
