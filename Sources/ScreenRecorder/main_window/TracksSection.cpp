// The tracks card: heading, screen and capture-area rows, camera rows and the
// microphone rows.
#include <QPainter>

#include "ScreenRecorder/main_window/ContentView.h"
#include "ScreenRecorder/main_window/ViewParts.h"

namespace trovix {

namespace {
QVariant optionalVariant(const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(); }
std::optional<QString> optionalString(const QVariant& v) {
  return v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
}

QString cameraTitle(const CaptureDeviceList& cameras, const QVariant& option) {
  if (option.isNull()) return QStringLiteral("None");
  const std::string wanted = option.toString().toStdString();
  for (const auto& c : cameras)
    if (c->uniqueID() == wanted) return QString::fromStdString(c->localizedName());
  return QStringLiteral("None");
}

TextLabel* statusText(QWidget* parent) {
  return ViewParts::text(parent, QString(), 12, FontWeight::regular, withOpacity(DesignColor::sectionText(), 0.55));
}

void setStatus(TextLabel* l, bool recording) {
  l->setText(recording ? QStringLiteral("Recording") : QStringLiteral("Off"));
  l->setColour(withOpacity(DesignColor::sectionText(), recording ? 0.55 : 0.4));
}

// Icon and title of a track line.
void trackLineStart(QHBoxLayout* line, QWidget* parent, const QString& symbol, TextLabel* title) {
  line->addWidget(new SymbolView(symbol, 15, DesignColor::sectionText(), 20, parent));
  title->setFixedWidth(118);
  line->addWidget(title);
}
}  // namespace

QWidget* ContentView::buildTracksCard() {
  auto* card = new SectionCard(12, this);
  auto* heading = new QHBoxLayout();
  heading->setSpacing(8);
  heading->addWidget(new SectionLabel(QStringLiteral("Tracks"), card));
  tracksTag_ = new Tag(QString(), card);
  heading->addWidget(tracksTag_);
  heading->addStretch(1);
  card->column()->addLayout(heading);
  rows_ = new QVBoxLayout();
  rows_->setSpacing(0);
  card->column()->addLayout(rows_);

  // Screen row.
  screenRow_ = new RowFrame(card);
  auto* screenCol = ViewParts::column(screenRow_, 8, QMargins(0, 11, 0, 11));
  auto* line = new QHBoxLayout();
  line->setSpacing(12);
  trackLineStart(line, screenRow_, QStringLiteral("display"),
                 ViewParts::text(screenRow_, QStringLiteral("Screen"), 14, FontWeight::semibold,
                                 DesignColor::sectionText()));
  screenMiddle_ = ViewParts::text(screenRow_, QString(), 13, FontWeight::regular,
                                  withOpacity(DesignColor::sectionText(), 0.55));
  screenMiddle_->setElideMode(Qt::ElideRight);
  line->addWidget(screenMiddle_, 1);
  screenCheckColumn_ = new QWidget(screenRow_);
  screenCheckColumn_->setFixedWidth(44);
  auto* check = ViewParts::row(screenCheckColumn_, 0);
  check->addStretch(1);
  screenCheckbox_ = new FlatCheckbox(screenCheckColumn_);
  screenCheckbox_->setOnToggle([this](bool on) { recorder_.setScreenEnabled(on); });
  check->addWidget(screenCheckbox_);
  line->addWidget(screenCheckColumn_);
  screenCol->addLayout(line);

  captureAreaRow_ = new QWidget(screenRow_);
  auto* area = ViewParts::row(captureAreaRow_, 10, QMargins(32, 0, 0, 0));
  captureOptions_ = ViewParts::pill(captureAreaRow_, QStringLiteral("viewfinder"), QStringLiteral("Capture options"));
  captureOptions_->setAction([this] { recorder_.setRegionGuideVisible(true); });
  area->addWidget(captureOptions_);
  displayMenu_ = new FlatMenu([this](const QVariant& v) {
    for (const auto& d : recorder_.availableDisplays())
      if (d.id == v.toUInt()) return d.name;
    return QStringLiteral("Display");
  }, captureAreaRow_);
  displayMenu_->setOnSelect([this](const QVariant& v) { recorder_.setSelectedDisplayID(uint32_t(v.toUInt())); });
  area->addWidget(displayMenu_, 1);
  displayGap_ = new QWidget(captureAreaRow_);
  displayGap_->setFixedWidth(56);
  area->addWidget(displayGap_);
  area->addStretch(0);
  screenCol->addWidget(captureAreaRow_);
  rows_->addWidget(screenRow_);

  webcamRow_ = new CameraRow(*this, std::nullopt, card);
  rows_->addWidget(webcamRow_);

  MicTrackRow::Bindings mic;
  mic.name = [this] { return recorder_.micTrackName(); };
  mic.setName = [this](const QString& n) { recorder_.setMicTrackName(n); };
  mic.deviceID = [this] { return recorder_.selectedMicDeviceID(); };
  mic.setDeviceID = [this](const std::optional<QString>& id) { recorder_.setSelectedMicDeviceID(id); };
  mic.channelIndex = [this] { return recorder_.selectedMicChannelIndex(); };
  mic.setChannelIndex = [this](int i) { recorder_.setSelectedMicChannelIndex(i); };
  mic.gainDB = [this] { return recorder_.micGainDB(); };
  mic.setGainDB = [this](double g) { recorder_.setMicGainDB(g); };
  micRow_ = new MicTrackRow(mic, recorder_.levels(), LevelKey::mic(), QStringLiteral("Microphone"), card);
  rows_->addWidget(micRow_);

  computerAudioRow_ = buildComputerAudioRow();
  rows_->addWidget(computerAudioRow_);
  ov_.row = buildOtherInputRow();
  rows_->addWidget(ov_.row);
  return card;
}

MicTrackRow* ContentView::makeExtraInputRow(const QUuid& id) {
  auto entry = [this, id]() -> ExtraAudioInputConfig {
    for (const auto& e : recorder_.extraAudioInputs())
      if (e.id == id) return e;
    return ExtraAudioInputConfig{id, std::nullopt, 0, QString(), 0};
  };
  // A write to one field writes the whole list back.
  auto write = [this, id](const std::function<void(ExtraAudioInputConfig&)>& change) {
    auto list = recorder_.extraAudioInputs();
    for (auto& e : list)
      if (e.id == id) change(e);
    recorder_.setExtraAudioInputs(list);
  };
  MicTrackRow::Bindings b;
  b.name = [entry] { return entry().name; };
  b.setName = [write](const QString& n) { write([&](ExtraAudioInputConfig& e) { e.name = n; }); };
  b.deviceID = [entry] { return entry().deviceID; };
  b.setDeviceID = [write](const std::optional<QString>& d) { write([&](ExtraAudioInputConfig& e) { e.deviceID = d; }); };
  b.channelIndex = [entry] { return entry().channelIndex; };
  b.setChannelIndex = [write](int c) { write([&](ExtraAudioInputConfig& e) { e.channelIndex = c; }); };
  b.gainDB = [entry] { return entry().gainDB; };
  b.setGainDB = [write](double g) { write([&](ExtraAudioInputConfig& e) { e.gainDB = g; }); };
  return new MicTrackRow(b, recorder_.levels(), LevelKey::extra(id), QStringLiteral("Microphone"), micRow_->parentWidget());
}

void ContentView::refreshMicRows() {
  const bool recording = recorder_.isRecording();
  MicTrackRow::Inputs in;
  in.availableDevices = recorder_.availableAudioInputDevices();
  in.channelCounts = recorder_.audioDeviceChannelCounts();
  in.isRecording = recording;
  in.disabled = recording;
  in.showAddLink = true;
  in.onAdd = [this] {
    auto list = recorder_.extraAudioInputs();
    list.push_back(ExtraAudioInputConfig::newRow());
    recorder_.setExtraAudioInputs(list);
  };
  micRow_->update(in);

  // Extra input rows, identified by id, in list order after the microphone.
  std::vector<std::pair<QUuid, MicTrackRow*>> rows;
  const auto& list = recorder_.extraAudioInputs();
  for (const auto& e : list) {
    MicTrackRow* row = nullptr;
    for (auto& [id, r] : extraInputRows_)
      if (id == e.id) row = std::exchange(r, nullptr);
    if (!row) row = makeExtraInputRow(e.id);
    rows.emplace_back(e.id, row);
  }
  for (auto& [id, r] : extraInputRows_) {
    if (r) {
      r->hide();
      r->deleteLater();
    }
  }
  extraInputRows_ = rows;
  int at = rows_->indexOf(micRow_) + 1;
  for (auto& [id, row] : extraInputRows_) {
    rows_->insertWidget(at++, row);
    MicTrackRow::Inputs x = in;
    x.showAddLink = false;
    x.onAdd = nullptr;
    const QUuid rid = id;
    if (!recording) {
      x.onRemove = [this, rid] {
        auto l = recorder_.extraAudioInputs();
        l.erase(std::remove_if(l.begin(), l.end(), [&](const ExtraAudioInputConfig& e) { return e.id == rid; }),
                l.end());
        recorder_.setExtraAudioInputs(l);
      };
    }
    row->update(x);
    row->show();
  }
}

MicTrackRow* ContentView::extraInputRow(const QUuid& id) const {
  for (const auto& [rid, r] : extraInputRows_)
    if (rid == id) return r;
  return nullptr;
}

void ContentView::refreshTracks() {
  const bool recording = recorder_.isRecording();
  tracksTag_->setText(QStringLiteral("%1 armed").arg(qlonglong(recorder_.armedTrackCount())));

  if (recording) {
    setStatus(screenMiddle_, recorder_.screenEnabled());
    screenMiddle_->setFont(AppFont::helvetica(12, FontWeight::regular));
  } else {
    screenMiddle_->setText(recorder_.captureAreaLabel());
    screenMiddle_->setFont(AppFont::helvetica(13, FontWeight::regular));
    screenMiddle_->setColour(withOpacity(DesignColor::sectionText(), 0.55));
  }
  screenCheckColumn_->setVisible(!recording);
  screenCheckbox_->setOn(recorder_.screenEnabled());
  captureAreaRow_->setVisible(!recording);
  const auto& displays = recorder_.availableDisplays();
  const bool menu = displays.size() >= 2;
  displayMenu_->setVisible(menu);
  displayGap_->setVisible(menu);
  if (menu) {
    QVector<QVariant> ids;
    for (const auto& d : displays) ids << QVariant(uint(d.id));
    displayMenu_->setOptions(ids);
    const auto effective = recorder_.effectiveDisplay();
    displayMenu_->setSelection(QVariant(uint(effective ? effective->id : displays.front().id)));
  }

  refreshCameraRows();
  refreshMicRows();
  refreshComputerAudio();
  refreshOtherInput();
}

QStringList ContentView::trackRowKinds() const {
  QStringList out;
  for (int i = 0; i < rows_->count(); ++i) {
    QWidget* w = rows_->itemAt(i)->widget();
    if (!w || w->isHidden()) continue;
    if (w == screenRow_) out << "screen";
    else if (w == webcamRow_) out << "webcam";
    else if (w == micRow_) out << "mic";
    else if (w == computerAudioRow_) out << "computerAudio";
    else if (w == ov_.row) out << "otherVirtualInput";
    else if (auto* c = qobject_cast<CameraRow*>(w); c && c->extraID()) out << "extraCamera";
    else if (qobject_cast<MicTrackRow*>(w)) out << "extraInput";
  }
  return out;
}

// ---- Camera rows ----

std::vector<std::optional<QString>> ContentView::cameraOptions(const std::optional<QUuid>& excluding) const {
  QSet<QString> taken;
  for (const auto& e : recorder_.extraCameras())
    if ((!excluding || e.id != *excluding) && e.deviceID) taken.insert(*e.deviceID);
  if (excluding && recorder_.selectedCameraDeviceID()) taken.insert(*recorder_.selectedCameraDeviceID());
  std::vector<std::optional<QString>> out{std::nullopt};
  for (const auto& c : recorder_.availableCameraDevices()) {
    const QString id = QString::fromStdString(c->uniqueID());
    if (!taken.contains(id)) out.emplace_back(id);
  }
  return out;
}

void ContentView::setWebcamTicked(bool on) {
  std::optional<QString> choice;
  if (on) {
    std::vector<QString> candidates;
    for (const auto& o : cameraOptions(std::nullopt))
      if (o) candidates.push_back(*o);
    if (lastCameraDeviceID_ &&
        std::find(candidates.begin(), candidates.end(), *lastCameraDeviceID_) != candidates.end()) {
      choice = lastCameraDeviceID_;
    } else if (!candidates.empty()) {
      choice = candidates.front();
    }
  }
  recorder_.setSelectedCameraDeviceID(choice);
}

void ContentView::refreshCameraRows() {
  webcamRow_->refresh(1);
  std::vector<std::pair<QUuid, CameraRow*>> rows;
  for (const auto& e : recorder_.extraCameras()) {
    CameraRow* row = nullptr;
    for (auto& [id, r] : extraCameraRows_)
      if (id == e.id) row = std::exchange(r, nullptr);
    if (!row) row = new CameraRow(*this, e.id, webcamRow_->parentWidget());
    rows.emplace_back(e.id, row);
  }
  for (auto& [id, r] : extraCameraRows_) {
    if (r) {
      r->hide();
      r->deleteLater();
    }
  }
  extraCameraRows_ = rows;
  int at = rows_->indexOf(webcamRow_) + 1;
  int number = 2;
  for (auto& [id, row] : extraCameraRows_) {
    rows_->insertWidget(at++, row);
    row->refresh(number++);
    row->show();
  }
}

CameraRow* ContentView::extraCameraRow(const QUuid& id) const {
  for (const auto& [rid, r] : extraCameraRows_)
    if (rid == id) return r;
  return nullptr;
}

PlainButton* ContentView::addWebcamLink() const { return webcamRow_->addLink(); }

CameraRow::CameraRow(ContentView& view, std::optional<QUuid> extraID, QWidget* parent)
    : QWidget(parent), view_(view), extraID_(extraID) {
  auto* col = ViewParts::column(this, 8, QMargins(0, 11, 0, 11));
  auto* line = new QHBoxLayout();
  line->setSpacing(12);
  title_ = ViewParts::text(this, QStringLiteral("Webcam"), 14, FontWeight::semibold, DesignColor::sectionText());
  trackLineStart(line, this, QStringLiteral("video"), title_);
  status_ = statusText(this);
  line->addWidget(status_, 1);
  auto& recorder = view.recorder();
  menu_ = new FlatMenu([&recorder](const QVariant& v) { return cameraTitle(recorder.availableCameraDevices(), v); }, this);
  menu_->setOnSelect([this](const QVariant& v) { setDevice(optionalString(v)); });
  line->addWidget(menu_, 1);
  checkColumn_ = new QWidget(this);
  checkColumn_->setFixedWidth(44);
  auto* check = ViewParts::row(checkColumn_, 10);
  check->addStretch(1);
  checkbox_ = new FlatCheckbox(checkColumn_);
  checkbox_->setOnToggle([this](bool on) { setTicked(on); });
  check->addWidget(checkbox_);
  if (extraID_) {
    remove_ = ViewParts::removeButton(checkColumn_);
    remove_->setAction([this] {
      auto list = view_.recorder().extraCameras();
      const QUuid id = *extraID_;
      list.erase(std::remove_if(list.begin(), list.end(), [&](const ExtraCameraConfig& e) { return e.id == id; }),
                 list.end());
      view_.recorder().setExtraCameras(list);
    });
    check->addWidget(remove_);
  }
  line->addWidget(checkColumn_);
  col->addLayout(line);

  resolutionLine_ = new QWidget(this);
  auto* res = ViewParts::row(resolutionLine_, 0, QMargins(32, 0, 0, 0));
  resolution_ = new FlatSegmented({QVariant(int(CameraResolution::uhd)), QVariant(int(CameraResolution::hd))},
                                  [](const QVariant& v) {
                                    return CameraResolutions::rawValue(CameraResolution(v.toInt()));
                                  },
                                  resolutionLine_);
  resolution_->setToolTip(QStringLiteral(
      "Record this camera at 4K, or at 1080p to leave your computer room for the screen and other cameras."));
  resolution_->setOnSelect([this](const QVariant& v) {
    if (auto id = deviceID()) view_.recorder().setCameraResolution(CameraResolution(v.toInt()), *id);
  });
  res->addWidget(resolution_);
  res->addStretch(1);
  col->addWidget(resolutionLine_);

  previewLine_ = new QWidget(this);
  auto* prev = ViewParts::row(previewLine_, 0, QMargins(32, 0, 0, 0));
  showPreview_ = ViewParts::pill(previewLine_, QStringLiteral("eye"), QStringLiteral("Show preview"));
  showPreview_->setAction([this] {
    if (extraID_) {
      view_.recorder().showExtraCameraPreview(*extraID_);
    } else {
      view_.recorder().showWebcamPreview();
    }
  });
  prev->addWidget(showPreview_);
  prev->addStretch(1);
  col->addWidget(previewLine_);

  if (!extraID_) {
    addLine_ = new QWidget(this);
    auto* add = ViewParts::row(addLine_, 0, QMargins(32, 0, 0, 0));
    addLink_ = ViewParts::addLink(addLine_, QStringLiteral("Add another webcam"));
    addLink_->setAction([this] {
      auto list = view_.recorder().extraCameras();
      list.push_back(ExtraCameraConfig{QUuid::createUuid(), std::nullopt});
      view_.recorder().setExtraCameras(list);
    });
    add->addWidget(addLink_);
    add->addStretch(1);
    col->addWidget(addLine_);
  }
}

std::optional<QString> CameraRow::deviceID() const {
  auto& r = view_.recorder();
  if (!extraID_) return r.selectedCameraDeviceID();
  for (const auto& e : r.extraCameras())
    if (e.id == *extraID_) return e.deviceID;
  return std::nullopt;
}

void CameraRow::setDevice(const std::optional<QString>& id) {
  auto& r = view_.recorder();
  if (!extraID_) {
    r.setSelectedCameraDeviceID(id);
    return;
  }
  auto list = r.extraCameras();
  for (auto& e : list)
    if (e.id == *extraID_) e.deviceID = id;
  r.setExtraCameras(list);
}

void CameraRow::setTicked(bool on) {
  if (!extraID_) {
    view_.setWebcamTicked(on);
    return;
  }
  std::optional<QString> choice;
  if (on) {
    for (const auto& o : view_.cameraOptions(extraID_))
      if (o) {
        choice = o;
        break;
      }
  }
  setDevice(choice);
}

void CameraRow::refresh(int number) {
  auto& r = view_.recorder();
  const bool recording = r.isRecording();
  const auto device = deviceID();
  title_->setText(extraID_ ? QStringLiteral("Webcam %1").arg(number) : QStringLiteral("Webcam"));
  status_->setVisible(recording);
  setStatus(status_, device.has_value());
  menu_->setVisible(!recording);
  QVector<QVariant> options;
  for (const auto& o : view_.cameraOptions(extraID_)) options << optionalVariant(o);
  menu_->setOptions(options);
  menu_->setSelection(optionalVariant(device));
  checkColumn_->setVisible(!recording);
  checkbox_->setOn(device.has_value());
  const bool offers4K = device && r.cameraOffers4K(*device);
  resolutionLine_->setVisible(!recording && offers4K);
  if (offers4K) resolution_->setSelection(QVariant(int(r.cameraResolution(*device))));
  const bool previewHidden =
      extraID_ ? r.hiddenExtraCameraPreviews().contains(*extraID_) : !r.webcamPreviewVisible();
  previewLine_->setVisible(device.has_value() && previewHidden);
  if (addLine_) {
    addLine_->setVisible(!recording && (r.extraCameras().size() + 1) < qsizetype(r.availableCameraDevices().size()));
  }
}

void CameraRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRectF(0, height() - 1, width(), 1), DesignColor::sectionRowDivider());
}

}  // namespace trovix
