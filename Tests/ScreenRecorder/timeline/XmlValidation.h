#pragma once
#include <QString>
#include <QTemporaryDir>
#include <QFile>
#include <cstdio>

#include "support/ChildProcess.h"

namespace trovix::timeline::testing {

inline QString fcpxmlDtd() { return QStringLiteral(TROVIX_SHARED_DIR "/reference/fcpxml/FCPXMLv1_10.dtd"); }

// Runs xmllint over a file; returns its complaints, empty when it passed.
inline QString xmllint(const QStringList& args) {
  const auto run = ::trovix::testing::runTool(QStringLiteral("xmllint"), args);
  if (!run.started || run.timedOut) return QStringLiteral("xmllint did not run");
  if (run.exitCode != 0) {
    const QString out = QString::fromUtf8(run.err + run.out);
    return out.isEmpty() ? QStringLiteral("xmllint failed") : out;
  }
  return QString();
}

// Against the FCPXML DTD when asked and the DTD lies beside the checkout (the
// workplace's reference folder); without it the file is only checked for
// being well formed, and the test says so on its output.
inline QString lintFile(const QString& path, bool againstFcpxmlDtd) {
  QStringList args{QStringLiteral("--noout")};
  if (againstFcpxmlDtd) {
    if (QFile::exists(fcpxmlDtd())) args << QStringLiteral("--dtdvalid") << fcpxmlDtd();
    else std::fprintf(stderr, "note: no FCPXML DTD at %s; checked for well-formedness only\n", qPrintable(fcpxmlDtd()));
  }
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
