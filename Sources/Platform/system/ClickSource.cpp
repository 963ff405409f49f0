#include "Platform/system/ClickSource.h"

#include <QGuiApplication>

#include "Platform/system/Log.h"

namespace trovix {
namespace {

class NoClickSource final : public ClickSource {
 public:
  bool isTrusted() override { return true; }
  std::shared_ptr<ClickMonitor> addMonitor(Handler) override {
    if (!logged_) Log("clicks").notice("no global click monitoring on the %s platform", platform().c_str());
    logged_ = true;
    return nullptr;
  }

 private:
  static std::string platform() {
    return qGuiApp ? QGuiApplication::platformName().toStdString() : std::string("windowless");
  }
  bool logged_ = false;
};

}  // namespace

std::shared_ptr<ClickSource> ClickSource::system() {
  if (qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb")) return makeX11ClickSource();
  return std::make_shared<NoClickSource>();
}

}  // namespace trovix
