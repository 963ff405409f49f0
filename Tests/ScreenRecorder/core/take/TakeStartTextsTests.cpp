#include <gtest/gtest.h>

#include "ScreenRecorder/core/take/TakeStart.h"

namespace trovix {
namespace {

TEST(TakeStartTexts, StatusNamesTheArmedParts) {
  struct Case {
    bool screen, mic, daw, computerAudio;
    int cameras, extras;
    const char* text;
  };
  const Case cases[] = {
      {true, true, false, false, 0, 0, "Recording screen + mic…"},
      {true, true, true, true, 0, 0, "Recording screen + mic + system audio…"},
      {false, false, true, false, 1, 1, "Recording virtual input + webcam + 1 extra input…"},
      {true, true, false, false, 2, 3, "Recording screen + mic + 2 webcams + 3 extra inputs…"},
      {false, false, false, false, 0, 0, "Recording …"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TakeStart::recordingStatus(c.screen, c.mic, c.daw, c.computerAudio, c.cameras, c.extras),
              QString::fromUtf8(c.text));
  }
}

TEST(TakeStartTexts, ScreenBitRateGrowsWithPixelsAndTheRootOfTheRate) {
  struct Case {
    int w, h, rate;
    int64_t bits;
  };
  const Case cases[] = {{1920, 1080, 30, 9'331'200},
                        {1920, 1080, 60, 13'196'309},
                        {1920, 1080, 24, 8'346'079},
                        {3840, 2160, 60, 52'785'238}};
  for (const auto& c : cases) EXPECT_EQ(TakeStart::screenBitRate(c.w, c.h, c.rate), c.bits) << c.w << "x" << c.h;
}

}  // namespace
}  // namespace trovix
