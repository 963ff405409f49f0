#pragma once
#include <QColor>
#include <QScrollArea>
#include <QString>
#include <QTextDocument>

class QTextBrowser;
#include <optional>

namespace trovix {

// The "Acknowledgements" window's content: the licence texts as one
// selectable text, headings in the interface face, body lines in a fixed-width
// face, on the window's background colour.
class AcknowledgementsView : public QScrollArea {
  Q_OBJECT
 public:
  struct Look {
    QColor background{0x09, 0x2e, 0x40};
    QColor text{0xf3, 0xf8, 0xfb};
    QString headingFamily;  // empty: the application font
  };
  // `contents`: the text to show; nothing shows the missing-text sentence.
  AcknowledgementsView(std::optional<QString> contents, Look look, QWidget* parent = nullptr);
  // The bundled resource.
  explicit AcknowledgementsView(QWidget* parent = nullptr);

  // The document shown (for tests).
  const QTextDocument* document() const;

  static constexpr int kMinimumWidth = 520;
  static constexpr int kMinimumHeight = 360;
  static constexpr int kDefaultWidth = 640;
  static constexpr int kDefaultHeight = 600;

 private:
  QTextBrowser* browser_ = nullptr;
};

}  // namespace trovix
