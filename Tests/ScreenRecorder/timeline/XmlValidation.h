#pragma once
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QFile>

namespace trovix::timeline::testing {

inline QString fcpxmlDtd() { return QStringLiteral(TROVIX_SHARED_DIR "/reference/fcpxml/FCPXMLv1_10.dtd"); }

// Runs xmllint over a file; returns its complaints, empty when it passed.
inline QString xmllint(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xmllint"), args);
  if (!p.waitForFinished(30000)) return QStringLiteral("xmllint did not run");
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    const QString out = QString::fromUtf8(p.readAllStandardError() + p.readAllStandardOutput());
    return out.isEmpty() ? QStringLiteral("xmllint failed") : out;
  }
  return QString();
}

inline QString lintFile(const QString& path, bool againstFcpxmlDtd) {
  QStringList args{QStringLiteral("--noout")};
  if (againstFcpxmlDtd) args << QStringLiteral("--dtdvalid") << fcpxmlDtd();
  args << path;
  return xmllint(args);
}

// Writes `text` to a scratch file and lints it.
inline QString lintText(const QString& text, bool againstFcpxmlDtd) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("doc.xml"));
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write scratch file");
  f.write(text.toUtf8());
  f.close();
  return lintFile(path, againstFcpxmlDtd);
}

}  // namespace trovix::timeline::testing
