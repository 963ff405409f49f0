#include "ScreenRecorder/main_window/MicTrackRow.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace trovix {

QLineEdit* makeCardTextField(const QString& placeholder, const QFont& font, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setPlaceholderText(placeholder);
  field->setFont(font);
  field->setFrame(false);
  // The cards are white: the field is drawn light, without chrome.
  QPalette pal = field->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, DesignColor::sectionText());
  pal.setColor(QPalette::PlaceholderText, withOpacity(DesignColor::sectionText(), 0.35));
  pal.setColor(QPalette::Highlight, DesignColor::accent());
  pal.setColor(QPalette::HighlightedText, DesignColor::sectionText());
  field->setPalette(pal);
  field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
  return field;
}

MicTrackRow::MicTrackRow(Bindings bindings, LevelsModel& levels, LevelKey meterSource, const QString& placeholder,
                         QWidget* parent)
    : QWidget(parent), b_(std::move(bindings)), levels_(levels), source_(meterSource) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* line = new QHBoxLayout();
  line->setContentsMargins(0, 11, 0, 11);
  line->setSpacing(12);
  column->addLayout(line);

  line->addWidget(new SymbolView(QStringLiteral("mic"), 15, DesignColor::sectionText(), 20, this));
  name_ = makeCardTextField(placeholder, AppFont::helvetica(14, FontWeight::semibold), this);
  name_->setFixedWidth(118);
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (b_.setName) b_.setName(t);
  });
  line->addWidget(name_);

  middle_ = new QWidget(this);
  auto* mid = new QHBoxLayout(middle_);
  mid->setContentsMargins(0, 0, 0, 0);
  mid->setSpacing(12);
  const CaptureDeviceList* devices = &in_.availableDevices;
  deviceMenu_ = new FlatMenu([devices](const QVariant& v) {
    return deviceTitle(*devices, v.isNull() ? std::nullopt : std::optional<QString>(v.toString()));
  }, middle_);
  deviceMenu_->setOnSelect([this](const QVariant& v) {
    b_.setDeviceID(v.isNull() ? std::nullopt : std::optional<QString>(v.toString()));
  });
  channelMenu_ = new FlatMenu([](const QVariant& v) { return QStringLiteral("Ch %1").arg(v.toInt() + 1); }, middle_);
  channelMenu_->setFixedWidth(52);
  channelMenu_->setOnSelect([this](const QVariant& v) { b_.setChannelIndex(v.toInt()); });
  gainMenu_ = new FlatMenu([](const QVariant& v) { return GainChoices::title(v.toDouble()); }, middle_);
  gainMenu_->setFixedWidth(56);
  gainMenu_->setOptions(GainChoices::options());
  gainMenu_->setOnSelect([this](const QVariant& v) { b_.setGainDB(v.toDouble()); });
  off_ = new TextLabel(QStringLiteral("Off"), AppFont::helvetica(12, FontWeight::regular),
                       withOpacity(DesignColor::sectionText(), 0.4), middle_);
  mid->addWidget(deviceMenu_, 1);
  mid->addWidget(channelMenu_);
  mid->addWidget(gainMenu_);
  mid->addWidget(off_, 1);
  line->addWidget(middle_, 1);

  trailing_ = new QWidget(this);
  trailing_->setFixedWidth(44);
  auto* trail = new QHBoxLayout(trailing_);
  trail->setContentsMargins(0, 0, 0, 0);
  trail->setSpacing(10);
  trail->addStretch(1);
  checkbox_ = new FlatCheckbox(trailing_);
  checkbox_->setOnToggle([this](bool on) { setTicked(on); });
  trail->addWidget(checkbox_);
  PlainButton::Look x;
  x.symbol = QStringLiteral("xmark");
  x.symbolPoints = 12;
  x.symbolWeight = 2;
  x.colour = withOpacity(DesignColor::sectionText(), 0.4);
  remove_ = new PlainButton(x, trailing_);
  remove_->setAction([this] {
    if (in_.onRemove) in_.onRemove();
  });
  trail->addWidget(remove_);
  line->addWidget(trailing_);

  linkRow_ = new QWidget(this);
  auto* linkLayout = new QHBoxLayout(linkRow_);
  linkLayout->setContentsMargins(32, 0, 0, 10);
  PlainButton::Look add;
  add.symbol = QStringLiteral("plus");
  add.symbolPoints = 11;
  add.symbolWeight = 3;
  add.text = QStringLiteral("Add another microphone");
  add.font = AppFont::helvetica(12, FontWeight::bold);
  add.colour = DesignColor::accent();
  addLink_ = new PlainButton(add, linkRow_);
  addLink_->setAction([this] {
    if (in_.onAdd) in_.onAdd();
  });
  linkLayout->addWidget(addLink_);
  linkLayout->addStretch(1);
  column->addWidget(linkRow_);
}

QString MicTrackRow::deviceTitle(const CaptureDeviceList& devices, const std::optional<QString>& id) {
  if (!id) return QStringLiteral("None");
  const std::string wanted = id->toStdString();
  for (const auto& d : devices) {
    if (d->uniqueID() == wanted) return QString::fromStdString(d->localizedName());
  }
  return QStringLiteral("None");
}

int MicTrackRow::channelCount() const {
  const auto id = b_.deviceID();
  if (!id) return 1;
  return in_.channelCounts.value(*id, 1);
}

bool MicTrackRow::ticked() const { return b_.deviceID().has_value(); }

void MicTrackRow::setTicked(bool on) {
  if (!on) {
    lastDeviceID_ = b_.deviceID();
    b_.setDeviceID(std::nullopt);
    return;
  }
  // A remembered device comes back only while it is still offered; a device
  // that went away would leave the box ticked with "None" in the menu.
  auto offered = [this](const QString& id) {
    const std::string wanted = id.toStdString();
    for (const auto& d : in_.availableDevices)
      if (d->uniqueID() == wanted) return true;
    return false;
  };
  std::optional<QString> choice;
  if (lastDeviceID_ && offered(*lastDeviceID_)) {
    choice = lastDeviceID_;
  } else if (!in_.availableDevices.empty()) {
    choice = QString::fromStdString(in_.availableDevices.front()->uniqueID());
  }
  b_.setDeviceID(choice);
}

void MicTrackRow::update(const Inputs& inputs) {
  in_ = inputs;
  const auto device = b_.deviceID();
  const bool recording = in_.isRecording;

  if (!idleMeter_) {
    idleMeter_ = new TrackLevelMeter(levels_, source_, 120, 1.0, 0.6, middle_);
    recordingMeter_ = new TrackLevelMeter(levels_, source_, 180, 1.0, 0.6, middle_);
    auto* mid = static_cast<QHBoxLayout*>(middle_->layout());
    mid->insertWidget(3, idleMeter_);
    mid->insertWidget(4, recordingMeter_, 1, Qt::AlignLeft | Qt::AlignVCenter);
  } else if (recording != wasRecording_) {
    // The two meters are distinct: a switch starts the new one without a peak.
    idleMeter_->restart();
    recordingMeter_->restart();
  }
  wasRecording_ = recording;

  if (name_->text() != b_.name()) name_->setText(b_.name());
  name_->setEnabled(!in_.disabled);

  QVector<QVariant> options{QVariant()};
  for (const auto& d : in_.availableDevices) options << QVariant(QString::fromStdString(d->uniqueID()));
  deviceMenu_->setOptions(options);
  deviceMenu_->setSelection(device ? QVariant(*device) : QVariant());
  deviceMenu_->setEnabled(!in_.disabled);
  QVector<QVariant> channels;
  for (int i = 0; i < channelCount(); ++i) channels << QVariant(i);
  channelMenu_->setOptions(channels);
  channelMenu_->setSelection(QVariant(b_.channelIndex()));
  channelMenu_->setEnabled(!in_.disabled);
  gainMenu_->setSelection(QVariant(b_.gainDB()));
  gainMenu_->setEnabled(!in_.disabled);

  deviceMenu_->setVisible(!recording);
  channelMenu_->setVisible(!recording && device);
  gainMenu_->setVisible(!recording && device);
  idleMeter_->setVisible(!recording && device);
  recordingMeter_->setVisible(recording && device);
  off_->setVisible(recording && !device);

  checkbox_->setOn(device.has_value());
  checkbox_->setEnabled(!in_.disabled);
  remove_->setVisible(bool(in_.onRemove));
  remove_->setEnabled(!in_.disabled);
  linkRow_->setVisible(!recording && in_.showAddLink && bool(in_.onAdd));
  addLink_->setEnabled(!in_.disabled);
}

void MicTrackRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRectF(0, height() - 1, width(), 1), DesignColor::sectionRowDivider());
}

}  // namespace trovix
