#include <gtest/gtest.h>

#include "TimelineTestSupport.h"
#include "XmlValidation.h"

namespace trovix::timeline {
namespace {

using testing::linesContaining;
using testing::makeMedia;
using testing::makeTake;

TEST(FcpxmlTime, ReducesRationalSeconds) {
  const struct {
    int64_t value, scale;
    const char* text;
  } cases[] = {{0, 48000, "0s"},          {480000, 48000, "10s"},       {504000, 48000, "21/2s"},
               {300 * 1001, 30000, "1001/100s"}, {1, 48000, "1/48000s"}, {-30, 60, "-1/2s"},
               {29 * 1001, 30000, "29029/30000s"}, {90, 30, "3s"}};
  for (const auto& c : cases) EXPECT_EQ(TimelineFile::time(c.value, c.scale), QLatin1String(c.text)) << c.text;
}

TEST(FcpxmlAttr, EscapesMarkupAndDropsCharactersXmlCannotHold) {
  EXPECT_EQ(TimelineFile::attr(QStringLiteral("a&b<c>\"d'e")), QStringLiteral("\"a&amp;b&lt;c&gt;&quot;d'e\""));
  EXPECT_EQ(TimelineFile::attr(QStringLiteral("&amp;")), QStringLiteral("\"&amp;amp;\""));
  const QString withControls = QStringLiteral("a") + QChar(0x01) + QChar(0x1F) + QChar(0xFFFE) + QChar(0xFFFF) +
                               QStringLiteral("\tb\n") + QChar(0x7F) + QStringLiteral("\u00E9");
  EXPECT_EQ(TimelineFile::attr(withControls), QStringLiteral("\"a\tb\n") + QChar(0x7F) + QStringLiteral("\u00E9\""));
}

TakeFiles demoFiles() {
  TakeFiles f;
  f.take = QStringLiteral("demo");
  f.folder = QStringLiteral("/takes");
  f.screen = QStringLiteral("/takes/demo_video.mov");
  f.cameras = {QStringLiteral("/takes/demo_webcam.mov"), QStringLiteral("/takes/demo_webcam-2.mov")};
  f.sounds = {QStringLiteral("/takes/demo_mic.wav")};
  f.markers = {1.0};
  return f;
}

TEST(FcpxmlWriter, WritesTheWholeDocument) {
  const Take take = makeTake(demoFiles(), {
      makeMedia({"/takes/demo_video.mov", 10.5, testing::rate2997(), 1920, 1080, {1, 1}}),
      makeMedia({"/takes/demo_webcam.mov", 10, testing::rate2997(), 3840, 2160, {1}}),
      makeMedia({"/takes/demo_webcam-2.mov", 10, testing::rate2997(), 1440, 900, {}}),
      makeMedia({"/takes/demo_mic.wav", 10.5, std::nullopt, 0, 0, {1}}),
  });
  const char* expected = R"fcp(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<!-- Written by Trovix. Every file of the recording, stacked in sync at 0. -->
<fcpxml version="1.10">
  <resources>
      <format id="r1" name="FFVideoFormat3840x2160p2997" frameDuration="1001/30000s" width="3840" height="2160" colorSpace="1-1-1 (Rec. 709)"/>
      <asset id="a1" name="demo_mic" start="0s" duration="21/2s" hasAudio="1" audioSources="1" audioChannels="1" audioRate="48000">
        <media-rep kind="original-media" src="file:///takes/demo_mic.wav"/>
      </asset>
      <format id="r2" name="FFVideoFormat1080p2997" frameDuration="1001/30000s" width="1920" height="1080" colorSpace="1-1-1 (Rec. 709)"/>
      <asset id="a2" name="demo_video" start="0s" duration="21/2s" hasVideo="1" format="r2" videoSources="1" hasAudio="1" audioSources="2" audioChannels="2" audioRate="48000">
        <media-rep kind="original-media" src="file:///takes/demo_video.mov"/>
      </asset>
      <format id="r3" frameDuration="1001/30000s" width="1440" height="900" colorSpace="1-1-1 (Rec. 709)"/>
      <asset id="a3" name="demo_webcam-2" start="0s" duration="10s" hasVideo="1" format="r3" videoSources="1">
        <media-rep kind="original-media" src="file:///takes/demo_webcam-2.mov"/>
      </asset>
      <asset id="a4" name="demo_webcam" start="0s" duration="10s" hasVideo="1" format="r1" videoSources="1" hasAudio="1" audioSources="1" audioChannels="1" audioRate="48000">
        <media-rep kind="original-media" src="file:///takes/demo_webcam.mov"/>
      </asset>
  </resources>
  <library>
    <event name="Trovix">
      <project name="demo">
        <sequence format="r1" duration="157157/15000s" tcStart="0s" tcFormat="NDF" audioLayout="stereo" audioRate="48k">
          <spine>
            <asset-clip ref="a2" name="Screen" offset="0s" start="0s" duration="157157/15000s" format="r2">
              <asset-clip lane="1" ref="a4" name="Webcam" offset="0s" start="0s" duration="299299/30000s" format="r1"/>
              <asset-clip lane="2" ref="a3" name="Webcam 2" offset="0s" start="0s" duration="299299/30000s" format="r3"/>
              <asset-clip lane="-1" ref="a1" name="Mic" offset="0s" start="0s" duration="157157/15000s"/>
              <marker start="29029/30000s" duration="1001/30000s" value="Marker 1"/>
            </asset-clip>
          </spine>
        </sequence>
      </project>
    </event>
  </library>
</fcpxml>
)fcp";
  const QString text = TimelineFile::fcpxml(take);
  EXPECT_EQ(text.toUtf8().toStdString(), expected);
  EXPECT_EQ(testing::lintText(text, true).toStdString(), "");
}

TEST(FcpxmlWriter, SoundsOnlyTakeHangsOnAGap) {
  TakeFiles f;
  f.take = QStringLiteral("demo");
  f.sounds = {QStringLiteral("/t/demo_mic.wav"), QStringLiteral("/t/demo_computer-audio.wav")};
  const Take take = makeTake(f, {makeMedia({"/t/demo_mic.wav", 2, std::nullopt, 0, 0, {1}}),
                                 makeMedia({"/t/demo_computer-audio.wav", 3, std::nullopt, 0, 0, {2}, 44100})});
  const QString text = TimelineFile::fcpxml(take);
  EXPECT_EQ(linesContaining(text, "<format ").size(), 1);
  EXPECT_TRUE(text.contains(
      "      <format id=\"r1\" name=\"FFVideoFormat3840x2160p30\" frameDuration=\"100/3000s\" width=\"3840\" "
      "height=\"2160\" colorSpace=\"1-1-1 (Rec. 709)\"/>\n"));
  EXPECT_TRUE(text.contains(
      "            <gap name=\"Gap\" offset=\"0s\" start=\"0s\" duration=\"3s\">\n"
      "              <asset-clip lane=\"-1\" ref=\"a2\" name=\"Mic\" offset=\"0s\" start=\"0s\" duration=\"2s\"/>\n"
      "              <asset-clip lane=\"-2\" ref=\"a1\" name=\"Computer audio\" offset=\"0s\" start=\"0s\" "
      "duration=\"3s\"/>\n"
      "            </gap>\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("audioSources=\"1\" audioChannels=\"2\" audioRate=\"44100\""));
  EXPECT_EQ(testing::lintText(text, true).toStdString(), "");
}

TEST(FcpxmlWriter, FirstCameraLeadsWithoutAScreen) {
  TakeFiles f;
  f.take = QStringLiteral("t");
  f.screen = QStringLiteral("/t/t_video.mov");  // no video track: an asset, no clip
  f.cameras = {QStringLiteral("/t/t_webcam.mov"), QStringLiteral("/t/t_webcam-2.mov"),
               QStringLiteral("/t/t_webcam-3.mov")};
  const Take take = makeTake(f, {makeMedia({"/t/t_video.mov", 2, std::nullopt, 0, 0, {1}}),
                                 makeMedia({"/t/t_webcam.mov", 2, testing::rate25(), 1280, 720, {}}),
                                 makeMedia({"/t/t_webcam-2.mov", 2, testing::rate25(), 1280, 720, {}}),
                                 makeMedia({"/t/t_webcam-3.mov", 2, Rate{24000, 1001, "2398"}, 640, 480, {}})});
  const QString text = TimelineFile::fcpxml(take);
  // Name order: t_video a1, t_webcam-2 a2, t_webcam-3 a3, t_webcam a4.
  EXPECT_TRUE(text.contains(
      "            <asset-clip ref=\"a4\" name=\"Webcam\" offset=\"0s\" start=\"0s\" duration=\"2s\" format=\"r2\">\n"
      "              <asset-clip lane=\"1\" ref=\"a2\" name=\"Webcam 2\" offset=\"0s\" start=\"0s\" duration=\"2s\" "
      "format=\"r2\"/>\n"
      "              <asset-clip lane=\"2\" ref=\"a3\" name=\"Webcam 3\" offset=\"0s\" start=\"0s\" duration=\"2s\" "
      "format=\"r3\"/>\n"
      "            </asset-clip>\n"))
      << text.toStdString();
  // Formats: the sequence's, then one shared by the two 720p cameras, then 640x480.
  const QStringList formats = linesContaining(text, "<format ");
  ASSERT_EQ(formats.size(), 3);
  EXPECT_TRUE(formats[0].contains("id=\"r1\" name=\"FFVideoFormat3840x2160p25\" frameDuration=\"100/2500s\""));
  EXPECT_TRUE(formats[1].contains("id=\"r2\" name=\"FFVideoFormat720p25\" frameDuration=\"100/2500s\""));
  EXPECT_TRUE(formats[2].contains("id=\"r3\" name=\"FFVideoFormat640x480p2398\" frameDuration=\"1001/24000s\""));
  EXPECT_EQ(linesContaining(text, "name=\"Screen\"").size(), 0);
  EXPECT_TRUE(text.contains("<asset id=\"a1\" name=\"t_video\" start=\"0s\" duration=\"2s\" hasAudio=\"1\""));
  EXPECT_EQ(testing::lintText(text, true).toStdString(), "");
}

TEST(FcpxmlWriter, ScreenAloneLeavesAnIndentedEmptyLine) {
  TakeFiles f;
  f.take = QStringLiteral("t");
  f.screen = QStringLiteral("/t/t_video.mov");
  // Half a sample rounds away from zero.
  Media screen = makeMedia({"/t/t_video.mov", 1, testing::rate30(), 3840, 2160, {}});
  screen.duration = MediaTime(1, 96000);
  screen.pictureDuration = MediaTime(2, 1);
  const Take take = makeTake(f, {screen});
  const QString text = TimelineFile::fcpxml(take);
  EXPECT_TRUE(text.contains("            <asset-clip ref=\"a1\" name=\"Screen\" offset=\"0s\" start=\"0s\" "
                            "duration=\"2s\" format=\"r1\">\n              \n            </asset-clip>\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("duration=\"1/48000s\" hasVideo=\"1\" format=\"r1\""));
  EXPECT_EQ(linesContaining(text, "<format ").size(), 1);
  EXPECT_EQ(testing::lintText(text, true).toStdString(), "");
}

TEST(FcpxmlWriter, EscapesNamesAndPathsAndStaysValidWithIllegalCharacters) {
  TakeFiles f;
  f.take = QStringLiteral("A&B <\"x\"> ") + QChar(0x01) + QChar(0xFFFF);
  f.screen = QStringLiteral("/my takes/") + f.take + QStringLiteral("_video.mov");
  f.sounds = {QStringLiteral("/my takes/") + f.take + QStringLiteral("_R&D mic.wav")};
  f.markers = {0.5, 100};
  const Take take = makeTake(f, {makeMedia({*f.screen, 1, testing::rate30(), 1920, 1080, {1}}),
                                 makeMedia({f.sounds[0], 1, std::nullopt, 0, 0, {1}})});
  const QString text = TimelineFile::fcpxml(take);
  EXPECT_TRUE(text.contains("<project name=\"A&amp;B &lt;&quot;x&quot;&gt; \">")) << text.toStdString();
  EXPECT_TRUE(text.contains("name=\"R&amp;D mic\""));
  EXPECT_TRUE(text.contains("src=\"file:///my%20takes/A&amp;B%20%3C%22x%22%3E%20%01%EF%BF%BF_video.mov\""));
  EXPECT_FALSE(text.contains(QChar(0x01)));
  EXPECT_FALSE(text.contains(QChar(0xFFFF)));
  const QStringList markers = linesContaining(text, "<marker ");
  ASSERT_EQ(markers.size(), 2);
  EXPECT_EQ(markers[0], "              <marker start=\"1/2s\" duration=\"100/3000s\" value=\"Marker 1\"/>");
  EXPECT_EQ(markers[1], "              <marker start=\"29/30s\" duration=\"100/3000s\" value=\"Marker 2\"/>");
  EXPECT_EQ(testing::lintText(text, true).toStdString(), "");
}

// Clips are whole frames of the timeline: 300 frames at 29.97 last 1001/100 s,
// while the asset keeps its own length in 48 kHz samples.
TEST(FcpxmlWriter, ClipDurationsAreWholeTimelineFrames) {
  TakeFiles f;
  f.take = QStringLiteral("t");
  f.cameras = {QStringLiteral("/t/t_webcam.mov")};
  Media camera = makeMedia({"/t/t_webcam.mov", 10.02, testing::rate2997(), 1920, 1080, {1}});
  camera.pictureDuration = MediaTime(300 * 1001, 30000);
  const QString text = TimelineFile::fcpxml(makeTake(f, {camera}));
  EXPECT_TRUE(text.contains("<asset id=\"a1\" name=\"t_webcam\" start=\"0s\" duration=\"501/50s\" hasVideo=\"1\" "
                            "format=\"r2\""))
      << text.toStdString();
  EXPECT_TRUE(text.contains("<sequence format=\"r1\" duration=\"1001/100s\""));
  EXPECT_TRUE(text.contains("<asset-clip ref=\"a1\" name=\"Webcam\" offset=\"0s\" start=\"0s\" duration=\"1001/100s\" "
                            "format=\"r2\">"));
  EXPECT_TRUE(text.contains("name=\"FFVideoFormat1080p2997\" frameDuration=\"1001/30000s\""));
}

}  // namespace
}  // namespace trovix::timeline
