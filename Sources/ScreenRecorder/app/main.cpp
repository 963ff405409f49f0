#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Trovix");
  QApplication::setOrganizationName("Trovix");
  // The windows arrive with the shell; until then the event loop starts and
  // quits cleanly when asked to (TROVIX_QUIT_AFTER_MS for smoke runs).
  bool ok = false;
  int quitAfter = qEnvironmentVariableIntValue("TROVIX_QUIT_AFTER_MS", &ok);
  if (ok) QTimer::singleShot(quitAfter, &app, &QCoreApplication::quit);
  return app.exec();
}
