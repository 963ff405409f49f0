#include <QRegularExpression>
#include <gtest/gtest.h>

#include "ScreenRecorder/timeline/XmlNode.h"
#include "TimelineTestSupport.h"
#include "XmlValidation.h"

namespace trovix::timeline {
namespace {

using testing::linesContaining;
using testing::makeMedia;
using testing::makeTake;

// The expected documents below are indented two spaces per level for
// readability; the file itself indents with one tab per level.
std::string tabbed(const char* text) {
  QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
  for (QString& line : lines) {
    qsizetype spaces = 0;
    while (spaces < line.size() && line[spaces] == QLatin1Char(' ')) ++spaces;
    line = QString(spaces / 2, QLatin1Char('\t')) + line.mid(spaces);
  }
  return lines.join(QLatin1Char('\n')).toStdString();
}

TEST(PremiereNode, RendersSortedAttributesTextAndEmptyElements) {
  const Node node("a", std::map<QString, QString>{{"z", "1"}, {"B", "x&\"<"}, {"a", ""}},
                  {Node::text("t", "a & <b> \"c\""), Node::text("e", ""),
                   Node("ordered", std::vector<Node::Attribute>{{"z", "1"}, {"a", "2"}}, {}),
                   Node("nested", std::map<QString, QString>{}, {Node::text("v", QString("x") + QChar(0x02))})});
  EXPECT_EQ(node.text(1).toStdString(),
            "\t<a B=\"x&amp;&quot;&lt;\" a=\"\" z=\"1\">\n"
            "\t\t<t>a &amp; &lt;b&gt; \"c\"</t>\n"
            "\t\t<e></e>\n"
            "\t\t<ordered z=\"1\" a=\"2\"/>\n"
            "\t\t<nested>\n"
            "\t\t\t<v>x</v>\n"
            "\t\t</nested>\n"
            "\t</a>");
}

TEST(PremiereXmlWriter, WritesTheWholeDocument) {
  TakeFiles f;
  f.take = QStringLiteral("demo");
  f.folder = QStringLiteral("/takes");
  f.screen = QStringLiteral("/takes/demo_video.mov");
  f.sounds = {QStringLiteral("/takes/demo_mic.wav"), QStringLiteral("/takes/demo_computer-audio.wav")};
  f.markers = {1.0};
  const Take take = makeTake(f, {makeMedia({"/takes/demo_video.mov", 2, testing::rate30(), 1920, 1080, {1}}),
                                 makeMedia({"/takes/demo_mic.wav", 2, std::nullopt, 0, 0, {1}}),
                                 makeMedia({"/takes/demo_computer-audio.wav", 2, std::nullopt, 0, 0, {2}})});
  const char* expected = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="4">
  <sequence id="sequence-1">
    <duration>60</duration>
    <rate>
      <timebase>30</timebase>
      <ntsc>FALSE</ntsc>
    </rate>
    <name>demo</name>
    <media>
      <video>
        <format>
          <samplecharacteristics>
            <rate>
              <timebase>30</timebase>
              <ntsc>FALSE</ntsc>
            </rate>
            <width>3840</width>
            <height>2160</height>
            <anamorphic>FALSE</anamorphic>
            <pixelaspectratio>square</pixelaspectratio>
            <fielddominance>none</fielddominance>
          </samplecharacteristics>
        </format>
        <track>
          <clipitem id="clipitem-1">
            <masterclipid>masterclip-1</masterclipid>
            <name>Screen</name>
            <enabled>TRUE</enabled>
            <duration>60</duration>
            <rate>
              <timebase>30</timebase>
              <ntsc>FALSE</ntsc>
            </rate>
            <start>0</start>
            <end>60</end>
            <in>0</in>
            <out>60</out>
            <alphatype>none</alphatype>
            <pixelaspectratio>square</pixelaspectratio>
            <anamorphic>FALSE</anamorphic>
            <file id="file-1">
              <name>demo_video.mov</name>
              <pathurl>file://localhost/takes/demo_video.mov</pathurl>
              <rate>
                <timebase>30</timebase>
                <ntsc>FALSE</ntsc>
              </rate>
              <duration>60</duration>
              <timecode>
                <rate>
                  <timebase>30</timebase>
                  <ntsc>FALSE</ntsc>
                </rate>
                <string>00:00:00:00</string>
                <frame>0</frame>
                <displayformat>NDF</displayformat>
              </timecode>
              <media>
                <video>
                  <samplecharacteristics>
                    <rate>
                      <timebase>30</timebase>
                      <ntsc>FALSE</ntsc>
                    </rate>
                    <width>1920</width>
                    <height>1080</height>
                    <anamorphic>FALSE</anamorphic>
                    <pixelaspectratio>square</pixelaspectratio>
                    <fielddominance>none</fielddominance>
                  </samplecharacteristics>
                </video>
                <audio>
                  <samplecharacteristics>
                    <depth>16</depth>
                    <samplerate>48000</samplerate>
                  </samplecharacteristics>
                  <channelcount>1</channelcount>
                  <audiochannel>
                    <sourcechannel>1</sourcechannel>
                  </audiochannel>
                </audio>
              </media>
            </file>
            <link>
              <linkclipref>clipitem-1</linkclipref>
              <mediatype>video</mediatype>
              <trackindex>1</trackindex>
              <clipindex>1</clipindex>
            </link>
            <link>
              <linkclipref>clipitem-5</linkclipref>
              <mediatype>audio</mediatype>
              <trackindex>4</trackindex>
              <clipindex>1</clipindex>
              <groupindex>1</groupindex>
            </link>
          </clipitem>
          <enabled>TRUE</enabled>
          <locked>FALSE</locked>
        </track>
      </video>
      <audio>
        <numOutputChannels>2</numOutputChannels>
        <format>
          <samplecharacteristics>
            <depth>16</depth>
            <samplerate>48000</samplerate>
          </samplecharacteristics>
        </format>
        <outputs>
          <group>
            <index>1</index>
            <numchannels>1</numchannels>
            <downmix>0</downmix>
            <channel>
              <index>1</index>
            </channel>
          </group>
          <group>
            <index>2</index>
            <numchannels>1</numchannels>
            <downmix>0</downmix>
            <channel>
              <index>2</index>
            </channel>
          </group>
        </outputs>
        <track PannerCurrentValue="0.5" PannerIsInverted="true" PannerStartKeyframe="-91445760000000000,0.5,0,0,0,0,0,0" PannerName="Balance" currentExplodedTrackIndex="0" totalExplodedTrackCount="1" premiereTrackType="Stereo">
          <clipitem id="clipitem-2" premiereChannelType="mono">
            <masterclipid>masterclip-2</masterclipid>
            <name>Mic</name>
            <enabled>TRUE</enabled>
            <duration>60</duration>
            <rate>
              <timebase>30</timebase>
              <ntsc>FALSE</ntsc>
            </rate>
            <start>0</start>
            <end>60</end>
            <in>0</in>
            <out>60</out>
            <file id="file-2">
              <name>demo_mic.wav</name>
              <pathurl>file://localhost/takes/demo_mic.wav</pathurl>
              <rate>
                <timebase>30</timebase>
                <ntsc>FALSE</ntsc>
              </rate>
              <duration>60</duration>
              <timecode>
                <rate>
                  <timebase>30</timebase>
                  <ntsc>FALSE</ntsc>
                </rate>
                <string>00:00:00:00</string>
                <frame>0</frame>
                <displayformat>NDF</displayformat>
              </timecode>
              <media>
                <audio>
                  <samplecharacteristics>
                    <depth>16</depth>
                    <samplerate>48000</samplerate>
                  </samplecharacteristics>
                  <channelcount>1</channelcount>
                  <audiochannel>
                    <sourcechannel>1</sourcechannel>
                  </audiochannel>
                </audio>
              </media>
            </file>
            <sourcetrack>
              <mediatype>audio</mediatype>
              <trackindex>1</trackindex>
            </sourcetrack>
          </clipitem>
          <enabled>TRUE</enabled>
          <locked>FALSE</locked>
          <outputchannelindex>1</outputchannelindex>
        </track>
        <track PannerCurrentValue="0.5" PannerIsInverted="true" PannerStartKeyframe="-91445760000000000,0.5,0,0,0,0,0,0" PannerName="Balance" currentExplodedTrackIndex="0" totalExplodedTrackCount="2" premiereTrackType="Stereo">
          <clipitem id="clipitem-3" premiereChannelType="stereo">
            <masterclipid>masterclip-3</masterclipid>
            <name>Computer audio</name>
            <enabled>TRUE</enabled>
            <duration>60</duration>
            <rate>
              <timebase>30</timebase>
              <ntsc>FALSE</ntsc>
            </rate>
            <start>0</start>
            <end>60</end>
            <in>0</in>
            <out>60</out>
            <file id="file-3">
              <name>demo_computer-audio.wav</name>
              <pathurl>file://localhost/takes/demo_computer-audio.wav</pathurl>
              <rate>
                <timebase>30</timebase>
                <ntsc>FALSE</ntsc>
              </rate>
              <duration>60</duration>
              <timecode>
                <rate>
                  <timebase>30</timebase>
                  <ntsc>FALSE</ntsc>
                </rate>
                <string>00:00:00:00</string>
                <frame>0</frame>
                <displayformat>NDF</displayformat>
              </timecode>
              <media>
                <audio>
                  <samplecharacteristics>
                    <depth>16</depth>
                    <samplerate>48000</samplerate>
                  </samplecharacteristics>
                  <channelcount>2</channelcount>
                </audio>
              </media>
            </file>
            <sourcetrack>
              <mediatype>audio</mediatype>
              <trackindex>1</trackindex>
            </sourcetrack>
            <link>
              <linkclipref>clipitem-3</linkclipref>
              <mediatype>audio</mediatype>
              <trackindex>2</trackindex>
              <clipindex>1</clipindex>
              <groupindex>1</groupindex>
            </link>
            <link>
              <linkclipref>clipitem-4</linkclipref>
              <mediatype>audio</mediatype>
              <trackindex>3</trackindex>
              <clipindex>1</clipindex>
              <groupindex>1</groupindex>
            </link>
          </clipitem>
          <enabled>TRUE</enabled>
          <locked>FALSE</locked>
          <outputchannelindex>1</outputchannelindex>
        </track>
        <track PannerCurrentValue="0.5" PannerIsInverted="true" PannerStartKeyframe="-91445760000000000,0.5,0,0,0,0,0,0" PannerName="Balance" currentExplodedTrackIndex="1" totalExplodedTrackCount="2" premiereTrackType="Stereo">
          <clipitem id="clipitem-4" premiereChannelType="stereo">
            <masterclipid>masterclip-3</masterclipid>
            <name>Computer audio</name>
            <enabled>TRUE</enabled>
            <duration>60</duration>
            <rate>
              <timebase>30</timebase>
              <ntsc>FALSE</ntsc>
            </rate>
            <start>0</start>
            <end>60</end>
            <in>0</in>
            <out>60</out>
            <file id="file-3"/>
            <sourcetrack>
              <mediatype>audio</mediatype>
              <trackindex>2</trackindex>
            </sourcetrack>
            <link>
              <linkclipref>clipitem-3</linkclipref>
              <mediatype>audio</mediatype>
              <trackindex>2</trackindex>
              <clipindex>1</clipindex>
              <groupindex>1</groupindex>
            </link>
            <link>
              <linkclipref>clipitem-4</linkclipref>
              <mediatype>audio</mediatype>
              <trackindex>3</trackindex>
              <clipindex>1</clipindex>
              <groupindex>1</groupindex>
            </link>
          </clipitem>
          <enabled>TRUE</enabled>
          <locked>FALSE</locked>
          <outputchannelindex>2</outputchannelindex>
        </track>
        <track PannerCurrentValue="0.5" PannerIsInverted="true" PannerStartKeyframe="-91445760000000000,0.5,0,0,0,0,0,0" PannerName="Balance" currentExplodedTrackIndex="0" totalExplodedTrackCount="1" premiereTrackType="Stereo">
          <clipitem id="clipitem-5" premiereChannelType="mono">
            <masterclipid>masterclip-1</masterclipid>
            <name>Screen · sound 1 (sync reference)</name>
            <enabled>FALSE</enabled>
            <duration>60</duration>
            <rate>
              <timebase>30</timebase>
              <ntsc>FALSE</ntsc>
            </rate>
            <start>0</start>
            <end>60</end>
            <in>0</in>
            <out>60</out>
            <file id="file-1"/>
            <sourcetrack>
              <mediatype>audio</mediatype>
              <trackindex>1</trackindex>
            </sourcetrack>
            <link>
              <linkclipref>clipitem-1</linkclipref>
              <mediatype>video</mediatype>
              <trackindex>1</trackindex>
              <clipindex>1</clipindex>
            </link>
            <link>
              <linkclipref>clipitem-5</linkclipref>
              <mediatype>audio</mediatype>
              <trackindex>4</trackindex>
              <clipindex>1</clipindex>
              <groupindex>1</groupindex>
            </link>
          </clipitem>
          <enabled>TRUE</enabled>
          <locked>FALSE</locked>
          <outputchannelindex>2</outputchannelindex>
        </track>
      </audio>
    </media>
    <marker>
      <comment></comment>
      <name>Marker 1</name>
      <in>30</in>
      <out>-1</out>
    </marker>
  </sequence>
</xmeml>
)xml";
  const QString text = TimelineFile::premiereXML(take);
  EXPECT_EQ(text.toUtf8().toStdString(), tabbed(expected));
  EXPECT_EQ(testing::lintText(text, false).toStdString(), "");
}

// Track k (1-based) of the document: its clip item id, name, enabled flag,
// output channel and the clip items it links to.
struct AudioTrackView {
  QString clip, name, enabled, output, channelType;
  QStringList links;
  bool fullFile = false;
};

std::vector<AudioTrackView> audioTracks(const QString& text) {
  std::vector<AudioTrackView> tracks;
  const qsizetype audioStart = text.indexOf(QLatin1String("\n\t\t\t<audio>"));
  const QStringList parts = text.mid(audioStart).split(QLatin1String("\n\t\t\t\t<track "));
  static const QRegularExpression clip(R"re(<clipitem id="([^"]+)" premiereChannelType="([^"]+)">)re");
  static const QRegularExpression name("\n\t\t\t\t\t\t<name>([^<]*)</name>");
  static const QRegularExpression enabled("\n\t\t\t\t\t\t<enabled>([^<]*)</enabled>");
  static const QRegularExpression output("<outputchannelindex>([^<]*)<");
  static const QRegularExpression link("<linkclipref>([^<]*)<");
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QString& p = parts[i];
    AudioTrackView v;
    const auto c = clip.match(p);
    v.clip = c.captured(1);
    v.channelType = c.captured(2);
    v.name = name.match(p).captured(1);
    v.enabled = enabled.match(p).captured(1);
    v.output = output.match(p).captured(1);
    for (auto it = link.globalMatch(p); it.hasNext();) v.links << it.next().captured(1);
    v.fullFile = p.contains(QLatin1String("<pathurl>"));
    tracks.push_back(v);
  }
  return tracks;
}

TEST(PremiereXmlWriter, LinksReferenceChannelsToTheirPictureOnly) {
  TakeFiles f;
  f.take = QStringLiteral("demo");
  f.screen = QStringLiteral("/t/demo_video.mov");
  f.cameras = {QStringLiteral("/t/demo_webcam.mov"), QStringLiteral("/t/demo_webcam-2.mov")};
  f.sounds = {QStringLiteral("/t/demo_mic.wav"), QStringLiteral("/t/demo_room.wav"), QStringLiteral("/t/demo_x.wav")};
  const Take take = makeTake(f, {makeMedia({"/t/demo_video.mov", 2, testing::rate2997(), 1920, 1080, {1, 2}}),
                                 makeMedia({"/t/demo_webcam.mov", 2, testing::rate2997(), 1280, 720, {1}}),
                                 makeMedia({"/t/demo_webcam-2.mov", 2, testing::rate2997(), 1280, 720, {}}),
                                 makeMedia({"/t/demo_mic.wav", 2, std::nullopt, 0, 0, {1}}),
                                 makeMedia({"/t/demo_room.wav", 2, std::nullopt, 0, 0, {3}}),
                                 makeMedia({"/t/demo_x.wav", 2, std::nullopt, 0, 0, {}})});
  const QString text = TimelineFile::premiereXML(take);
  const QStringList screenLinks{"clipitem-1", "clipitem-9", "clipitem-10", "clipitem-11"};
  const QStringList roomLinks{"clipitem-5", "clipitem-6", "clipitem-7"};
  const QStringList webcamLinks{"clipitem-2", "clipitem-12"};
  struct Expect {
    const char* clip;
    const char* name;
    const char* enabled;
    const char* output;
    QStringList links;
    bool fullFile;
  };
  // P = 3 pictures; sounds: mic, room x3, x (no tracks: one channel), then the
  // screen's three reference channels, then the webcam's one.
  const Expect expected[] = {
      {"clipitem-4", "Mic", "TRUE", "1", {}, true},
      {"clipitem-5", "Room", "TRUE", "2", roomLinks, true},
      {"clipitem-6", "Room", "TRUE", "1", roomLinks, false},
      {"clipitem-7", "Room", "TRUE", "2", roomLinks, false},
      {"clipitem-8", "X", "TRUE", "1", {}, true},
      {"clipitem-9", "Screen \u00B7 sound 1 (sync reference)", "FALSE", "2", screenLinks, false},
      {"clipitem-10", "Screen \u00B7 sound 2 (sync reference)", "FALSE", "1", screenLinks, false},
      {"clipitem-11", "Screen \u00B7 sound 2 (sync reference)", "FALSE", "2", screenLinks, false},
      {"clipitem-12", "Webcam \u00B7 mic (sync reference)", "FALSE", "1", webcamLinks, false},
  };
  const auto tracks = audioTracks(text);
  ASSERT_EQ(tracks.size(), std::size(expected));
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const Expect& e = expected[i];
    EXPECT_EQ(tracks[i].clip, e.clip);
    EXPECT_EQ(tracks[i].name, QString::fromUtf8(e.name)) << e.clip;
    EXPECT_EQ(tracks[i].enabled, e.enabled) << e.clip;
    EXPECT_EQ(tracks[i].output, e.output) << e.clip;
    EXPECT_EQ(tracks[i].channelType, "mono") << e.clip;
    EXPECT_EQ(tracks[i].fullFile, e.fullFile) << e.clip;
    EXPECT_EQ(tracks[i].links, e.links) << e.clip;
  }

  // The video clip items: the screen links to itself and its three channels,
  // a camera without sound has no links at all.
  const QString video = text.left(text.indexOf(QLatin1String("\n\t\t\t<audio>")));
  const QStringList videoTracks = video.split(QLatin1String("\n\t\t\t\t<track>"));
  ASSERT_EQ(videoTracks.size(), 4);
  static const QRegularExpression link("<linkclipref>([^<]*)<");
  const QStringList expectedLinks[] = {screenLinks, webcamLinks, {}};
  for (int k = 1; k <= 3; ++k) {
    QStringList found;
    for (auto it = link.globalMatch(videoTracks[k]); it.hasNext();) found << it.next().captured(1);
    EXPECT_EQ(found, expectedLinks[k - 1]) << k;
  }
  EXPECT_TRUE(text.contains("\t\t\t\t\t\t\t\t\t<timebase>30</timebase>\n\t\t\t\t\t\t\t\t\t<ntsc>TRUE</ntsc>"));
  EXPECT_EQ(testing::lintText(text, false).toStdString(), "");
}

TEST(PremiereXmlWriter, SoundsOnlyTakeEncodesPathsAndStaysWellFormed) {
  TakeFiles f;
  f.take = QStringLiteral("R&D ") + QChar(0x07) + QStringLiteral("take");
  f.folder = QStringLiteral("/Movies/take 1");
  f.sounds = {QStringLiteral("/Movies/take 1/a.wav"), QStringLiteral("/Movies/take 1/caf\u00E9#1.wav"),
              QStringLiteral("/Movies/take 1/none.wav")};
  Take take = makeTake(f, {makeMedia({"/Movies/take 1/a.wav", 2, std::nullopt, 0, 0, {3}}),
                           makeMedia({"/Movies/take 1/caf\u00E9#1.wav", 2, std::nullopt, 0, 0, {1}}),
                           makeMedia({"/Movies/take 1/none.wav", 2, std::nullopt, 0, 0, {}})});
  take.rate = testing::rate25();
  const QString text = TimelineFile::premiereXML(take);
  EXPECT_TRUE(text.contains("\n\t\t<name>R&amp;D take</name>\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("<pathurl>file://localhost/Movies/take%201/a.wav</pathurl>"));
  EXPECT_TRUE(text.contains("<pathurl>file://localhost/Movies/take%201/caf%C3%A9%231.wav</pathurl>"));
  EXPECT_TRUE(text.contains("\t\t\t<video>\n"
                            "\t\t\t\t<format>\n"
                            "\t\t\t\t\t<samplecharacteristics>\n"
                            "\t\t\t\t\t\t<rate>\n"
                            "\t\t\t\t\t\t\t<timebase>25</timebase>\n"
                            "\t\t\t\t\t\t\t<ntsc>FALSE</ntsc>\n"
                            "\t\t\t\t\t\t</rate>\n"
                            "\t\t\t\t\t\t<width>3840</width>\n"
                            "\t\t\t\t\t\t<height>2160</height>\n"
                            "\t\t\t\t\t\t<anamorphic>FALSE</anamorphic>\n"
                            "\t\t\t\t\t\t<pixelaspectratio>square</pixelaspectratio>\n"
                            "\t\t\t\t\t\t<fielddominance>none</fielddominance>\n"
                            "\t\t\t\t\t</samplecharacteristics>\n"
                            "\t\t\t\t</format>\n"
                            "\t\t\t</video>\n"));
  // Three channels: one mono audio description per channel, all linked.
  for (int c = 1; c <= 3; ++c) {
    EXPECT_TRUE(text.contains(QStringLiteral("<sourcechannel>%1</sourcechannel>").arg(c))) << c;
  }
  EXPECT_EQ(linesContaining(text, "<channelcount>1</channelcount>").size(), 4);  // a.wav x3 and café
  // A file without sound tracks: one track, and an empty media description.
  EXPECT_TRUE(text.contains("\t\t\t\t\t\t\t<media/>\n"));
  const auto tracks = audioTracks(text);
  ASSERT_EQ(tracks.size(), 5u);
  EXPECT_EQ(tracks[0].links, (QStringList{"clipitem-1", "clipitem-2", "clipitem-3"}));
  EXPECT_EQ(tracks[2].links, tracks[0].links);
  EXPECT_TRUE(tracks[3].links.isEmpty());
  EXPECT_TRUE(tracks[4].links.isEmpty());
  EXPECT_EQ(tracks[4].clip, "clipitem-5");
  EXPECT_FALSE(text.contains(QChar(0x07)));
  EXPECT_EQ(linesContaining(text, "<marker>").size(), 0);
  EXPECT_EQ(testing::lintText(text, false).toStdString(), "");
}

}  // namespace
}  // namespace trovix::timeline
