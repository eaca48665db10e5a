// The host session that the end-to-end tests drive: its documents and the
// notifications it sends for them. No module is loaded here, so the
// notifications are only recorded (CallTimes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KestruneSimSession.h"

namespace {

using SimHost::KestruneSimCode;
using SimHost::KestruneSimSession;

std::vector<OSType> SentSince(const KestruneSimSession& session, std::size_t from) {
  std::vector<OSType> codes;
  const auto& calls = session.CallTimes();
  for (std::size_t i = from; i < calls.size(); ++i) codes.push_back(calls[i].code);
  return codes;
}

TEST(KestruneSimSessionTest, NewSaveAsAndCopiesAnnounceWhatTheHostDoes) {
  KestruneSimSession session;
  session.BuildDemoDrawing(2);
  const int show = session.OpenDocument("/show.vwx");
  ASSERT_NE(session.DesignLayer(), nullptr);

  std::size_t mark = session.CallTimes().size();
  const int untitled = session.NewDocument();
  EXPECT_EQ(SentSince(session, mark), std::vector<OSType>{KestruneSimCode("dcop")});
  EXPECT_TRUE(session.DeviceRows().empty());
  EXPECT_EQ(session.DesignLayer(), nullptr);

  // Nothing is activated or sent for a drawing that Save cannot write.
  mark = session.CallTimes().size();
  EXPECT_FALSE(session.SaveDocument(untitled));
  EXPECT_FALSE(session.SaveDocumentAs(untitled, ""));
  EXPECT_TRUE(SentSince(session, mark).empty());

  // Saving a drawing in the back brings it to the front first.
  ASSERT_TRUE(session.SaveDocumentAs(show, "/show 2.vwx"));
  EXPECT_EQ(SentSince(session, mark),
            (std::vector<OSType>{KestruneSimCode("DOCC"), KestruneSimCode("dcps")}));
  EXPECT_EQ(session.Sdk().ActiveDocumentId(), show);
  EXPECT_EQ(session.Sdk().ActiveDocument()->path, "/show 2.vwx");
  mark = session.CallTimes().size();
  ASSERT_TRUE(session.SaveDocument(show));
  EXPECT_EQ(SentSince(session, mark), std::vector<OSType>{KestruneSimCode("dcps")});

  // A copy of the file has the same devices, in a drawing of its own.
  const auto rows = session.DeviceRows();
  session.OpenCopyOfDocument(show, "/copy.vwx");
  EXPECT_EQ(session.Sdk().ActiveDocument()->path, "/copy.vwx");
  ASSERT_EQ(session.DeviceRows().size(), rows.size());
  EXPECT_EQ(session.DeviceRows().front().uuid, rows.front().uuid);
  ASSERT_NE(session.DesignLayer(), nullptr);
  EXPECT_EQ(session.DesignLayer()->drawing, &session.Drawing());
  EXPECT_NE(session.Sdk().Document(show)->drawing, &session.Drawing());

  // Save a Copy As leaves the drawing as it is and announces nothing; a new
  // drawing from that file as a template is untitled, with the same devices.
  const int copy = session.Sdk().ActiveDocumentId();
  mark = session.CallTimes().size();
  EXPECT_FALSE(session.SaveCopyOfDocument(copy, ""));
  ASSERT_TRUE(session.SaveCopyOfDocument(copy, "/template.sta"));
  EXPECT_TRUE(SentSince(session, mark).empty());
  EXPECT_EQ(session.Sdk().ActiveDocumentId(), copy);
  EXPECT_EQ(session.Sdk().ActiveDocument()->path, "/copy.vwx");
  ASSERT_NE(session.Sdk().File("/template.sta"), nullptr);
  mark = session.CallTimes().size();
  const int from_template = session.NewDocumentFromTemplate("/template.sta");
  EXPECT_EQ(SentSince(session, mark), std::vector<OSType>{KestruneSimCode("dcop")});
  EXPECT_NE(from_template, copy);
  EXPECT_TRUE(session.Sdk().ActiveDocument()->path.empty());
  ASSERT_EQ(session.DeviceRows().size(), rows.size());
  EXPECT_EQ(session.DeviceRows().front().uuid, rows.front().uuid);
}

}  // namespace
