#include "ScreenRecorder/shell/CompanionRemoval.h"

namespace trovix::CompanionRemoval {

QString configurationStepName() { return QStringLiteral("The \u201cTrovix Audio\u201d device's configuration"); }
QString deviceStepName() { return QStringLiteral("The \u201cTrovix Audio\u201d device"); }

QString noServerNote(const std::string& why, bool configurationRemoved) {
  QString text = QStringLiteral("No sound server answered");
  if (!why.empty()) text += QStringLiteral(" (") + QString::fromStdString(why) + QLatin1Char(')');
  text += QStringLiteral(", so \u201cTrovix Audio\u201d was not taken out of a running one.");
  if (configurationRemoved)
    text +=
        QStringLiteral(" Its configuration is gone, so it will not be there the next time the sound server starts.");
  return text;
}

std::vector<SelfRemoval::Step> steps(const PulseCompanionConfig& config, Connect connect, PulseCompanion::Spec spec) {
  using Result = SelfRemoval::StepResult;
  auto configurationRemoved = std::make_shared<bool>(false);
  std::vector<SelfRemoval::Step> out;
  out.push_back({configurationStepName(), [config, configurationRemoved] {
                   std::string error;
                   *configurationRemoved = config.remove(&error);
                   return *configurationRemoved ? Result::done() : Result::failed(QString::fromStdString(error));
                 }});
  out.push_back({deviceStepName(), [config, connect = std::move(connect), spec, configurationRemoved] {
                   std::string why;
                   auto connection = connect ? connect(&why) : nullptr;
                   if (!connection) return Result::note(noServerNote(why, *configurationRemoved));
                   PulseCompanion companion(connection, spec, config.configHome());
                   std::string error;
                   if (!companion.unload(&error)) return Result::failed(QString::fromStdString(error));
                   return Result::done();
                 }});
  return out;
}

}  // namespace trovix::CompanionRemoval
