#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

#include "ScreenRecorder/shell/Acknowledgements.h"
#include "ScreenRecorder/shell/AcknowledgementsView.h"

namespace trovix {
namespace {

using Line = Acknowledgements::Line;

TEST(Acknowledgements, HeadingsBodyLinesAndLineEnds) {
  struct Case {
    QString text;
    std::vector<Line> lines;
  } cases[] = {
      {"# Licences\nbody", {{true, "Licences"}, {false, "body"}}},
      {"#x stays body", {{false, "#x stays body"}}},
      {"# ", {{true, ""}}},
      {"a\r\nb\r\n", {{false, "a\r"}, {false, "b\r"}, {false, ""}}},
      {"last line\n", {{false, "last line"}, {false, ""}}},
      {"", {{false, ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Acknowledgements::parse(c.text), c.lines) << c.text.toStdString();
}

TEST(Acknowledgements, TheBundledTextLoadsAndAMissingOneSaysSo) {
  auto bundled = Acknowledgements::load();
  ASSERT_TRUE(bundled);
  for (const char* library : {"Qt", "FFmpeg", "QCoro", "libyuv", "libpulse", "XCB"}) {
    EXPECT_TRUE(bundled->contains(library)) << library;
  }
  EXPECT_EQ(Acknowledgements::load(":/shell/none.txt"), std::nullopt);

  QTemporaryDir dir;
  const QString bad = dir.filePath("bad.txt");
  QFile f(bad);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("\xff\xfe not utf-8");
  f.close();
  EXPECT_EQ(Acknowledgements::load(bad), std::nullopt);

  AcknowledgementsView missing(std::nullopt, {});
  EXPECT_EQ(missing.document()->toPlainText(), "The acknowledgements are missing from this copy of Trovix.");
  EXPECT_EQ(missing.minimumSize(), QSize(520, 360));
  EXPECT_EQ(missing.size(), QSize(640, 600));
}

TEST(Acknowledgements, HeadingsAndBodyAreDrawnApartAndEveryLineEnds) {
  AcknowledgementsView view(QStringLiteral("# Qt\nLGPL"), {});
  const QTextDocument* doc = view.document();
  EXPECT_EQ(doc->toPlainText(), "Qt\nLGPL\n");
  const QTextBlock heading = doc->firstBlock();
  const QTextBlock body = heading.next();
  const QTextCharFormat h = heading.begin().fragment().charFormat();
  const QTextCharFormat b = body.begin().fragment().charFormat();
  EXPECT_DOUBLE_EQ(h.font().pointSizeF(), 15);
  EXPECT_DOUBLE_EQ(b.font().pointSizeF(), 11);
  EXPECT_EQ(h.foreground().color().alphaF(), 1.0f);
  EXPECT_NEAR(b.foreground().color().alphaF(), 0.72, 0.01);
  EXPECT_GT(h.font().weight(), b.font().weight());
}

}  // namespace
}  // namespace trovix
