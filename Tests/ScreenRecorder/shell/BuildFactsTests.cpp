#include <gtest/gtest.h>

#include <QUrlQuery>

#include "ScreenRecorder/shell/BuildFacts.h"

namespace trovix {
namespace {

BuildFacts facts(QString version = "1.2", QString build = "45") {
  return {std::move(version), std::move(build), "Debian GNU/Linux 12", "Standard PC (Q35 + ICH9, 2009)"};
}

TEST(BuildFacts, OsVersionFromOsReleaseOrTheKernel) {
  struct Case {
    const char* osRelease;
    const char* kernel;
    const char* expected;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "6.1.0",
       "Debian GNU/Linux 12"},
      {"NAME=Fedora\nVERSION_ID=41\n", "6.11", "Fedora 41"},
      {"# comment\nNAME='Arch Linux'\nPRETTY_NAME='Arch Linux'\n", "6.12", "Arch Linux"},
      {"", "6.1.0-28-amd64", "Linux 6.1.0-28-amd64"},
      {"", "", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildFacts::osVersionFrom(c.osRelease, c.kernel), c.expected) << c.osRelease;
  }
}

TEST(BuildFacts, HardwareModelIsTheProductNameOrUnknown) {
  EXPECT_EQ(BuildFacts::hardwareModelFrom(QByteArray("ThinkPad X1 Carbon Gen 11\n")), "ThinkPad X1 Carbon Gen 11");
  EXPECT_EQ(BuildFacts::hardwareModelFrom(QByteArray("Box\0junk", 8)), "Box");
  EXPECT_EQ(BuildFacts::hardwareModelFrom(QByteArray("  \n")), "unknown");
  EXPECT_EQ(BuildFacts::hardwareModelFrom(std::nullopt), "unknown");
  EXPECT_EQ((BuildFacts{"?", "45", "", ""}.buildString()), "? (45)");
  EXPECT_EQ((BuildFacts{"?", "?", "", ""}.buildString()), "? (?)");
}

TEST(BetaFeedback, PlaceholderFormGivesNoLinkForAnyRoute) {
  for (auto route : {BetaFeedback::Route::button, BetaFeedback::Route::crash, BetaFeedback::Route::afterTake}) {
    EXPECT_EQ(BetaFeedback::reportURL(route, "https://REPLACE_WITH_FORM/report", facts()), std::nullopt);
  }
  EXPECT_EQ(BetaFeedback::reportURL(BetaFeedback::Route::button, "not a url at all", facts()), std::nullopt);
}

TEST(BetaFeedback, ReportLinkCarriesBuildOsModelAndRouteInOrder) {
  auto url = BetaFeedback::reportURL(BetaFeedback::Route::afterTake, "https://forms.example/bug?old=1", facts());
  ASSERT_TRUE(url);
  EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(),
            "https://forms.example/bug?build=1.2%20(45)&os=Debian%20GNU/Linux%2012&"
            "mac=Standard%20PC%20(Q35%20%2B%20ICH9,%202009)&from=after-take");
  const QUrlQuery query(*url);
  EXPECT_EQ(query.queryItemValue("build", QUrl::FullyDecoded), "1.2 (45)");
  EXPECT_EQ(query.queryItemValue("mac", QUrl::FullyDecoded), "Standard PC (Q35 + ICH9, 2009)");
  EXPECT_EQ(BetaFeedback::routeText(BetaFeedback::Route::crash), "crash");
  EXPECT_EQ(BetaFeedback::routeText(BetaFeedback::Route::button), "button");
}

}  // namespace
}  // namespace trovix
