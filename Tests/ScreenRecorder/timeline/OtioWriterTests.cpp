#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "ScreenRecorder/timeline/Json.h"
#include "TimelineTestSupport.h"

namespace trovix::timeline {
namespace {

using testing::makeMedia;
using testing::makeTake;

TEST(OtioJson, TextFormKeepsOrderAndPrintsEmptyContainersInline) {
  const JSON value = JSON::object({
      {"b", JSON::integer(-3)},
      {"a", JSON::array({JSON::number(30.0), JSON::number(30000.0 / 1001.0), JSON::number(24000.0 / 1001.0),
                         JSON::boolean(false), JSON::null()})},
      {"empty", JSON::object({})},
      {"none", JSON::array({})},
      {"nested", JSON::object({{"x", JSON::array({JSON::object({{"y", JSON::string("z")}})})}})},
  });
  const char* expected = R"({
  "b": -3,
  "a": [
    30.0,
    29.97002997002997,
    23.976023976023978,
    false,
    null
  ],
  "empty": {},
  "none": [],
  "nested": {
    "x": [
      {
        "y": "z"
      }
    ]
  }
})";
  EXPECT_EQ(value.text(0).toStdString(), expected);
  EXPECT_EQ(JSON::object({}).text(3), QStringLiteral("{}"));
  EXPECT_EQ(JSON::formatDouble(0.0), QStringLiteral("0.0"));
  EXPECT_EQ(JSON::formatDouble(899.0), QStringLiteral("899.0"));
}

TEST(OtioJson, QuotingEscapesControlsAndKeepsUnicode) {
  const struct {
    QString in;
    const char* out;
  } cases[] = {
      {QStringLiteral("plain"), "\"plain\""},
      {QStringLiteral("say \"hi\"\\"), R"("say \"hi\"\\")"},
      {QStringLiteral("a\tb\nc\rd"), R"("a\tb\nc\rd")"},
      {QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f), "\"\\u0001\\u001f\x7f\""},
      {QStringLiteral("Screen \u00B7 caf\u00E9 \U0001F3AC"), "\"Screen \xC2\xB7 caf\xC3\xA9 \xF0\x9F\x8E\xAC\""},
      {QStringLiteral("a/b"), "\"a/b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JSON::quote(c.in).toUtf8().toStdString(), c.out);
}

TakeFiles screenAndMic() {
  TakeFiles f;
  f.take = QStringLiteral("demo");
  f.folder = QStringLiteral("/takes");
  f.screen = QStringLiteral("/takes/demo_video.mov");
  f.sounds = {QStringLiteral("/takes/demo_mic.wav")};
  f.markers = {1.0};
  return f;
}

TEST(OtioWriter, WritesTheWholeDocument) {
  const Take take = makeTake(screenAndMic(), {
      makeMedia({"/takes/demo_video.mov", 12.5, testing::rate30(), 1920, 1080, {1}}),
      makeMedia({"/takes/demo_mic.wav", 12.5, std::nullopt, 0, 0, {1}}),
  });
  const char* expected = R"otio({
  "OTIO_SCHEMA": "Timeline.1",
  "metadata": {
    "Resolve_OTIO": {
      "Resolve OTIO Meta Version": "1.0"
    }
  },
  "name": "demo",
  "global_start_time": {
    "OTIO_SCHEMA": "RationalTime.1",
    "rate": 30.0,
    "value": 0.0
  },
  "tracks": {
    "OTIO_SCHEMA": "Stack.1",
    "metadata": {},
    "name": "",
    "source_range": null,
    "effects": [],
    "markers": [
      {
        "OTIO_SCHEMA": "Marker.2",
        "metadata": {},
        "name": "Marker 1",
        "color": "BLUE",
        "marked_range": {
          "OTIO_SCHEMA": "TimeRange.1",
          "duration": {
            "OTIO_SCHEMA": "RationalTime.1",
            "rate": 30.0,
            "value": 1.0
          },
          "start_time": {
            "OTIO_SCHEMA": "RationalTime.1",
            "rate": 30.0,
            "value": 30.0
          }
        },
        "comment": ""
      }
    ],
    "enabled": true,
    "children": [
      {
        "OTIO_SCHEMA": "Track.1",
        "metadata": {
          "Resolve_OTIO": {
            "Locked": false
          }
        },
        "name": "Screen",
        "source_range": null,
        "effects": [],
        "markers": [],
        "enabled": true,
        "children": [
          {
            "OTIO_SCHEMA": "Clip.2",
            "metadata": {
              "Resolve_OTIO": {
                "Link Group ID": 1
              }
            },
            "name": "Screen",
            "source_range": {
              "OTIO_SCHEMA": "TimeRange.1",
              "duration": {
                "OTIO_SCHEMA": "RationalTime.1",
                "rate": 30.0,
                "value": 375.0
              },
              "start_time": {
                "OTIO_SCHEMA": "RationalTime.1",
                "rate": 30.0,
                "value": 0.0
              }
            },
            "effects": [],
            "markers": [],
            "enabled": true,
            "media_references": {
              "DEFAULT_MEDIA": {
                "OTIO_SCHEMA": "ExternalReference.1",
                "metadata": {},
                "name": "demo_video.mov",
                "available_range": {
                  "OTIO_SCHEMA": "TimeRange.1",
                  "duration": {
                    "OTIO_SCHEMA": "RationalTime.1",
                    "rate": 30.0,
                    "value": 375.0
                  },
                  "start_time": {
                    "OTIO_SCHEMA": "RationalTime.1",
                    "rate": 30.0,
                    "value": 0.0
                  }
                },
                "available_image_bounds": null,
                "target_url": "/takes/demo_video.mov"
              }
            },
            "active_media_reference_key": "DEFAULT_MEDIA"
          }
        ],
        "kind": "Video"
      },
      {
        "OTIO_SCHEMA": "Track.1",
        "metadata": {
          "Resolve_OTIO": {
            "Audio Type": "Mono",
            "Locked": false,
            "SoloOn": false
          }
        },
        "name": "Mic",
        "source_range": null,
        "effects": [],
        "markers": [],
        "enabled": true,
        "children": [
          {
            "OTIO_SCHEMA": "Clip.2",
            "metadata": {
              "Resolve_OTIO": {
                "Channels": [
                  {
                    "Source Channel ID": 0,
                    "Source Track ID": 0
                  }
                ]
              }
            },
            "name": "Mic",
            "source_range": {
              "OTIO_SCHEMA": "TimeRange.1",
              "duration": {
                "OTIO_SCHEMA": "RationalTime.1",
                "rate": 30.0,
                "value": 375.0
              },
              "start_time": {
                "OTIO_SCHEMA": "RationalTime.1",
                "rate": 30.0,
                "value": 0.0
              }
            },
            "effects": [],
            "markers": [],
            "enabled": true,
            "media_references": {
              "DEFAULT_MEDIA": {
                "OTIO_SCHEMA": "ExternalReference.1",
                "metadata": {},
                "name": "demo_mic.wav",
                "available_range": {
                  "OTIO_SCHEMA": "TimeRange.1",
                  "duration": {
                    "OTIO_SCHEMA": "RationalTime.1",
                    "rate": 30.0,
                    "value": 375.0
                  },
                  "start_time": {
                    "OTIO_SCHEMA": "RationalTime.1",
                    "rate": 30.0,
                    "value": 0.0
                  }
                },
                "available_image_bounds": null,
                "target_url": "/takes/demo_mic.wav"
              }
            },
            "active_media_reference_key": "DEFAULT_MEDIA"
          }
        ],
        "kind": "Audio"
      },
      {
        "OTIO_SCHEMA": "Track.1",
        "metadata": {
          "Resolve_OTIO": {
            "Audio Type": "Mono",
            "Locked": false,
            "SoloOn": false
          }
        },
        "name": "Screen · mic (sync reference)",
        "source_range": null,
        "effects": [],
        "markers": [],
        "enabled": true,
        "children": [
          {
            "OTIO_SCHEMA": "Clip.2",
            "metadata": {
              "Resolve_OTIO": {
                "Channels": [
                  {
                    "Source Channel ID": 0,
                    "Source Track ID": 0
                  }
                ],
                "Link Group ID": 1
              }
            },
            "name": "Screen",
            "source_range": {
              "OTIO_SCHEMA": "TimeRange.1",
              "duration": {
                "OTIO_SCHEMA": "RationalTime.1",
                "rate": 30.0,
                "value": 375.0
              },
              "start_time": {
                "OTIO_SCHEMA": "RationalTime.1",
                "rate": 30.0,
                "value": 0.0
              }
            },
            "effects": [],
            "markers": [],
            "enabled": false,
            "media_references": {
              "DEFAULT_MEDIA": {
                "OTIO_SCHEMA": "ExternalReference.1",
                "metadata": {},
                "name": "demo_video.mov",
                "available_range": {
                  "OTIO_SCHEMA": "TimeRange.1",
                  "duration": {
                    "OTIO_SCHEMA": "RationalTime.1",
                    "rate": 30.0,
                    "value": 375.0
                  },
                  "start_time": {
                    "OTIO_SCHEMA": "RationalTime.1",
                    "rate": 30.0,
                    "value": 0.0
                  }
                },
                "available_image_bounds": null,
                "target_url": "/takes/demo_video.mov"
              }
            },
            "active_media_reference_key": "DEFAULT_MEDIA"
          }
        ],
        "kind": "Audio"
      }
    ]
  }
})otio";
  const QString text = TimelineFile::otio(take);
  EXPECT_EQ(text.toUtf8().toStdString(), expected);

  QJsonParseError error;
  const QJsonDocument parsed = QJsonDocument::fromJson(text.toUtf8(), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
}

// The clip length is fps times seconds, truncated: 12.5 s is 375 frames at 30
// and 374 at 29.97.
TEST(OtioWriter, ClipLengthIsTruncatedAtTheTakeRate) {
  const struct {
    Rate rate;
    const char* value;
    const char* fps;
  } cases[] = {{testing::rate30(), "375.0", "30.0"}, {testing::rate2997(), "374.0", "29.97002997002997"}};
  for (const auto& c : cases) {
    TakeFiles f;
    f.take = QStringLiteral("t");
    f.cameras = {QStringLiteral("/x/t_webcam.mov")};
    f.sounds = {QStringLiteral("/x/t_mic.wav")};
    const Take take = makeTake(f, {makeMedia({"/x/t_webcam.mov", 1, c.rate, 1280, 720, {}}),
                                   makeMedia({"/x/t_mic.wav", 12.5, std::nullopt, 0, 0, {1}})});
    const QJsonObject doc = QJsonDocument::fromJson(TimelineFile::otio(take).toUtf8()).object();
    const QJsonArray tracks = doc["tracks"].toObject()["children"].toArray();
    ASSERT_EQ(tracks.size(), 2);  // the camera has no embedded sound
    const QJsonObject mic = tracks[1].toObject()["children"].toArray()[0].toObject();
    EXPECT_EQ(mic["source_range"].toObject()["duration"].toObject()["value"].toDouble(), QString(c.value).toDouble());
    const QString text = TimelineFile::otio(take);
    EXPECT_TRUE(text.contains(QStringLiteral("\"value\": %1").arg(c.value))) << c.value;
    EXPECT_TRUE(text.contains(QStringLiteral("\"rate\": %1,").arg(c.fps))) << c.fps;
  }
}

TEST(OtioWriter, ReferenceTracksFollowEveryPictureAndNameTheirSound) {
  TakeFiles f;
  f.take = QStringLiteral("demo");
  f.screen = QStringLiteral("/t/demo_video.mov");
  f.cameras = {QStringLiteral("/t/demo_webcam.mov")};
  f.sounds = {QStringLiteral("/t/demo_mic.wav"), QStringLiteral("/t/demo_computer-audio.wav"),
              QStringLiteral("/t/demo_drums.wav")};
  f.cameraSound = QStringLiteral("/t/demo_mic.wav");
  f.markers = {1.0, 2.5};
  // The drum file did not probe, so the screen's two tracks match two sounds.
  const Take take = makeTake(f, {makeMedia({"/t/demo_video.mov", 4, testing::rate30(), 1920, 1080, {1, 2}}),
                                 makeMedia({"/t/demo_webcam.mov", 4, testing::rate30(), 1280, 720, {1}}),
                                 makeMedia({"/t/demo_mic.wav", 4, std::nullopt, 0, 0, {1}}),
                                 makeMedia({"/t/demo_computer-audio.wav", 4, std::nullopt, 0, 0, {2}})});
  const QJsonObject stack =
      QJsonDocument::fromJson(TimelineFile::otio(take).toUtf8()).object()["tracks"].toObject();

  struct Expect {
    const char* name;
    const char* kind;
    bool enabled;
    int linkGroup;  // 0: none
    int channels;
    int sourceTrack;
  };
  const Expect expected[] = {
      {"Screen", "Video", true, 1, -1, 0},
      {"Webcam", "Video", true, 2, -1, 0},
      {"Mic", "Audio", true, 0, 1, 0},
      {"Computer audio", "Audio", true, 0, 2, 0},
      {"Screen \u00B7 mic (sync reference)", "Audio", false, 1, 1, 0},
      {"Screen \u00B7 computer audio (sync reference)", "Audio", false, 1, 2, 1},
      {"Webcam \u00B7 mic (sync reference)", "Audio", false, 2, 1, 0},
  };
  const QJsonArray tracks = stack["children"].toArray();
  ASSERT_EQ(tracks.size(), int(std::size(expected)));
  for (int i = 0; i < tracks.size(); ++i) {
    const QJsonObject track = tracks[i].toObject();
    const Expect& e = expected[i];
    EXPECT_EQ(track["name"].toString(), QString::fromUtf8(e.name));
    EXPECT_EQ(track["kind"].toString(), QLatin1String(e.kind));
    const QJsonObject clip = track["children"].toArray()[0].toObject();
    EXPECT_EQ(clip["enabled"].toBool(), e.enabled) << e.name;
    const QJsonObject notes = clip["metadata"].toObject()["Resolve_OTIO"].toObject();
    EXPECT_EQ(notes["Link Group ID"].toInt(0), e.linkGroup) << e.name;
    if (e.channels >= 0) {
      const QJsonArray channels = notes["Channels"].toArray();
      ASSERT_EQ(channels.size(), e.channels) << e.name;
      for (int c = 0; c < channels.size(); ++c) {
        EXPECT_EQ(channels[c].toObject()["Source Channel ID"].toInt(), c);
        EXPECT_EQ(channels[c].toObject()["Source Track ID"].toInt(), e.sourceTrack);
      }
      EXPECT_EQ(track["metadata"].toObject()["Resolve_OTIO"].toObject()["Audio Type"].toString(),
                e.channels == 1 ? "Mono" : "Stereo");
    }
  }
  const QJsonArray markers = stack["markers"].toArray();
  ASSERT_EQ(markers.size(), 2);
  EXPECT_EQ(markers[1].toObject()["name"].toString(), QStringLiteral("Marker 2"));
  EXPECT_EQ(markers[0].toObject()["marked_range"].toObject()["start_time"].toObject()["value"].toDouble(), 30.0);
  EXPECT_EQ(markers[1].toObject()["marked_range"].toObject()["start_time"].toObject()["value"].toDouble(), 75.0);
  EXPECT_EQ(markers[1].toObject()["marked_range"].toObject()["duration"].toObject()["value"].toDouble(), 1.0);
}

TEST(OtioWriter, EscapesNamesAndHandlesSoundWithoutTracks) {
  TakeFiles f;
  f.take = QStringLiteral("say \"hi\"\t\\") + QChar(0x01);
  f.sounds = {f.take + QStringLiteral("_mic.wav")};
  const Take take = makeTake(f, {makeMedia({f.sounds[0], 2, std::nullopt, 0, 0, {}})});
  const QString text = TimelineFile::otio(take);
  EXPECT_TRUE(text.contains(QStringLiteral(R"("name": "say \"hi\"\t\\\u0001",)"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(R"("Channels": [])")));
  EXPECT_TRUE(text.contains(QStringLiteral(R"("Audio Type": "Stereo")")));
  EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
  QJsonParseError error;
  const QJsonDocument parsed = QJsonDocument::fromJson(text.toUtf8(), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError);
  EXPECT_EQ(parsed.object()["name"].toString(), f.take);
  EXPECT_TRUE(parsed.object()["tracks"].toObject()["markers"].toArray().isEmpty());
}

}  // namespace
}  // namespace trovix::timeline
