#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "LocalHttpServer.h"
#include "Platform/system/Defaults.h"
#include "Platform/system/Log.h"
#include "ScreenRecorder/shell/FeedbackReport.h"

namespace trovix {
namespace {

using testing::LocalHttpServer;

TEST(FeedbackForm, NotesAreTrimmedAndCutToTwoThousandCharacters) {
  EXPECT_EQ(FeedbackReport::cleanedNote("   \n"), "");
  EXPECT_EQ(FeedbackReport::cleanedNote("  ok then \n"), "ok then");
  EXPECT_EQ(FeedbackReport::cleanedNote(QString(2500, 'a')), QString(2000, 'a'));
  // A character made of a letter and a combining accent counts once.
  QString accented;
  for (int i = 0; i < 2100; ++i) accented += QStringLiteral("e\u0301");
  const QString cut = FeedbackReport::cleanedNote(accented);
  EXPECT_EQ(cut.size(), 4000);
  EXPECT_TRUE(cut.endsWith(QStringLiteral("e\u0301")));
}

TEST(FeedbackForm, PercentEncodingKeepsLettersOfEveryScript) {
  struct Case {
    QString in;
    QByteArray out;
  } cases[] = {
      {"Zoom & pan = ok?", "Zoom%20%26%20pan%20%3D%20ok%3F"},
      {"1.2 (45)", "1.2%20%2845%29"},
      {QStringLiteral("caf\u00e9"), "caf\xc3\xa9"},
      {"a-b_c.d~e", "a-b_c.d~e"},
      {"line\nbreak+plus/slash", "line%0Abreak%2Bplus%2Fslash"},
      {QStringLiteral("\U0001F600"), "%F0%9F%98%80"},
  };
  for (const auto& c : cases) EXPECT_EQ(FeedbackReport::percentEncoded(c.in), c.out) << c.in.toStdString();
}

class FeedbackPostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    defaults_ = std::make_unique<Defaults>(dir_.filePath("settings.json"));
    Log::clearMemory();
    endpoint_.live = QUrl();
    endpoint_.honourTestOverride = true;
    defaults_->set("TrovixTestFeedbackURL", server_.url("/feedback/"));
  }
  std::vector<std::string> logLines() { return Log::memoryMessages("feedback"); }
  bool waitForLog() {
    return LocalHttpServer::waitFor([&] { return !logLines().empty(); });
  }

  QTemporaryDir dir_;
  std::unique_ptr<Defaults> defaults_;
  LocalHttpServer server_;
  FeedbackReport::Endpoint endpoint_;
};

TEST_F(FeedbackPostTest, PostsTheFormWithItsHeadersAndLogsTheOutcome) {
  FeedbackReport::send(FeedbackReport::Answer::fine, "  Zoom & pan = ok? \n", endpoint_, *defaults_);
  ASSERT_TRUE(waitForLog());
  ASSERT_EQ(server_.requests.size(), 1u);
  const auto& r = server_.requests.front();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/feedback/");
  EXPECT_EQ(r.headers.value("content-type"), "application/x-www-form-urlencoded; charset=utf-8");
  const QString copy = *defaults_->string("TrovixCopyID");
  EXPECT_EQ(copy.size(), 36);
  EXPECT_EQ(copy, copy.toUpper());
  const auto& facts = BuildFacts::current();
  const QByteArray expected = "form-name=trovix-feedback&answer=fine&note=Zoom%20%26%20pan%20%3D%20ok%3F&build=" +
                              FeedbackReport::percentEncoded(facts.buildString()) +
                              "&os=" + FeedbackReport::percentEncoded(facts.osVersion) +
                              "&mac=" + FeedbackReport::percentEncoded(facts.hardwareModel) + "&copy=" +
                              copy.toUtf8();
  EXPECT_EQ(r.body, expected);
  EXPECT_EQ(logLines(), std::vector<std::string>{"feedback sent: fine, with a note"});

  // The identifier is made once and reused.
  Log::clearMemory();
  FeedbackReport::send(FeedbackReport::Answer::off, " \n", endpoint_, *defaults_);
  ASSERT_TRUE(waitForLog());
  ASSERT_EQ(server_.requests.size(), 2u);
  EXPECT_TRUE(server_.requests[1].body.endsWith("&copy=" + copy.toUtf8()));
  EXPECT_TRUE(server_.requests[1].body.contains("&note=&"));
  EXPECT_EQ(logLines(), std::vector<std::string>{"feedback sent: off, no note"});
}

TEST_F(FeedbackPostTest, StatusClassesDecideTheLogLine) {
  struct Case {
    int status;
    std::string line;
    Log::Level level;
  } cases[] = {
      {200, "feedback sent: fine, no note", Log::Level::Info},
      {399, "feedback sent: fine, no note", Log::Level::Info},
      {400, "feedback not accepted: HTTP 400", Log::Level::Error},
      {500, "feedback not accepted: HTTP 500", Log::Level::Error},
  };
  for (const auto& c : cases) {
    Log::clearMemory();
    server_.status = c.status;
    FeedbackReport::send(FeedbackReport::Answer::fine, "", endpoint_, *defaults_);
    ASSERT_TRUE(waitForLog()) << c.status;
    const auto entries = Log::memoryEntries();
    ASSERT_EQ(logLines(), std::vector<std::string>{c.line});
    for (const auto& e : entries) {
      if (e.category == "feedback") {
        EXPECT_EQ(e.level, c.level) << c.status;
      }
    }
  }
}

// The answer's body is not needed: an endless one is cut off after the cap,
// and its status still decides the log line.
TEST_F(FeedbackPostTest, AnEndlessAnswerIsCutOffAndItsStatusStillCounts) {
  server_.streamedBodyBytes = qint64(512) << 20;
  FeedbackReport::send(FeedbackReport::Answer::fine, "", endpoint_, *defaults_);
  ASSERT_TRUE(waitForLog());
  EXPECT_EQ(logLines(), std::vector<std::string>{"feedback sent: fine, no note"});
  ASSERT_TRUE(LocalHttpServer::waitFor([&] { return server_.streamEnded; }, 120000));
  // What the client stopped reading at, plus what the sockets' buffers held.
  EXPECT_LT(server_.bodyBytesSent, qint64(64) << 20);
}

TEST_F(FeedbackPostTest, AnEndpointThatNeverAnswersTimesOut) {
  server_.answer = false;
  endpoint_.timeoutMs = 300;
  FeedbackReport::send(FeedbackReport::Answer::fine, "", endpoint_, *defaults_);
  ASSERT_TRUE(waitForLog());
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("feedback not sent: ", 0), 0u) << lines[0];
}

TEST(FeedbackEndpoint, OverridesAreHonouredOnlyInTestBuildsAndOnlyForSafeAddresses) {
  QTemporaryDir dir;
  Defaults d(dir.filePath("s.json"));
  FeedbackReport::Endpoint e;
  e.live = QUrl("https://trovix.example/feedback/");

  struct Case {
    const char* stored;  // nullptr: none stored
    bool testBuild;
    const char* expected;
  } cases[] = {
      {nullptr, true, "https://trovix.example/feedback/"},
      {"http://127.0.0.1:8080/f", true, "http://127.0.0.1:8080/f"},
      {"http://localhost:9/f", true, "http://localhost:9/f"},
      {"https://staging.example/f", true, "https://staging.example/f"},
      {"http://staging.example/f", true, "https://trovix.example/feedback/"},
      {"::not a url::", true, "https://trovix.example/feedback/"},
      {"http://127.0.0.1:8080/f", false, "https://trovix.example/feedback/"},
  };
  for (const auto& c : cases) {
    if (c.stored) {
      d.set("TrovixTestFeedbackURL", c.stored);
    } else {
      d.remove("TrovixTestFeedbackURL");
    }
    e.honourTestOverride = c.testBuild;
    auto chosen = FeedbackReport::chooseEndpoint(e, d);
    ASSERT_TRUE(chosen) << (c.stored ? c.stored : "none");
    EXPECT_EQ(chosen->toString().toStdString(), c.expected);
  }
  // A live address that is not HTTPS is never used.
  d.remove("TrovixTestFeedbackURL");
  e.live = QUrl("http://trovix.example/feedback/");
  EXPECT_EQ(FeedbackReport::chooseEndpoint(e, d), std::nullopt);
}

}  // namespace
}  // namespace trovix
