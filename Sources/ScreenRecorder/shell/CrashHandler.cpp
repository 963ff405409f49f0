#include "ScreenRecorder/shell/CrashHandler.h"

#include <QDir>
#include <QFile>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "Platform/system/StderrLines.h"

namespace trovix {
namespace {

// Filled at install, read by the handler.
char gFolder[4096];
char gVersion[128];
char gBuild[64];
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
alignas(16) char gAltStack[64 * 1024];
volatile sig_atomic_t gHandling = 0;

// Small async-signal-safe text helpers.
struct Out {
  char* p;
  char* end;
  void put(const char* s) {
    while (*s && p < end) *p++ = *s++;
  }
  void number(long long v, int width = 0) {
    char digits[24];
    int n = 0;
    bool negative = v < 0;
    unsigned long long u = negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      digits[n++] = char('0' + u % 10);
      u /= 10;
    } while (u && n < 23);
    while (n < width && n < 23) digits[n++] = '0';
    if (negative && p < end) *p++ = '-';
    while (n && p < end) *p++ = digits[--n];
  }
};

void writeAll(int fd, const char* s, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= size_t(w);
  }
}

void writeText(int fd, const char* s) { writeAll(fd, s, std::strlen(s)); }

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = (long long)yoe + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = int(yy + (m <= 2));
}

void onFatalSignal(int sig, siginfo_t*, void*) {
  if (!gHandling) {
    gHandling = 1;
    // The log's last lines first: they often say what led here.
    StderrLines::writeOutAtCrash();
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char name[64];
    CrashHandler::fileName(now.tv_sec, name, sizeof name);
    char path[sizeof gFolder + sizeof name + 2];
    Out o{path, path + sizeof path - 1};
    o.put(gFolder);
    o.put("/");
    o.put(name);
    *o.p = '\0';
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char head[512];
      Out h{head, head + sizeof head - 1};
      h.put("Trovix crashed: ");
      h.put(signalName(sig));
      h.put(" (signal ");
      h.number(sig);
      h.put(")\nVersion: ");
      h.put(gVersion);
      h.put(" (");
      h.put(gBuild);
      h.put(")\nTime: ");
      h.number(now.tv_sec);
      h.put(" seconds since 1970 (UTC)\n\nBacktrace:\n");
      writeAll(fd, head, size_t(h.p - head));
      void* frames[64];
      const int count = ::backtrace(frames, 64);
      ::backtrace_symbols_fd(frames, count, fd);
      writeText(fd, "\n");
      ::close(fd);
    }
  }
  // Let the signal do what it would have done without us (core, exit status).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

void copyText(char* dst, size_t size, const QByteArray& src) {
  const size_t n = std::min(size - 1, size_t(src.size()));
  std::memcpy(dst, src.constData(), n);
  dst[n] = '\0';
}

}  // namespace

void CrashHandler::fileName(long long epochSeconds, char* out, unsigned size) {
  long long days = epochSeconds / 86400;
  long long secs = epochSeconds % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int y = 0;
  unsigned m = 0, d = 0;
  civilFromDays(days, y, m, d);
  Out o{out, out + size - 1};
  o.put("Trovix-");
  o.number(y, 4);
  o.put("-");
  o.number(m, 2);
  o.put("-");
  o.number(d, 2);
  o.put("-");
  o.number(secs / 3600, 2);
  o.number((secs / 60) % 60, 2);
  o.number(secs % 60, 2);
  o.put(".crash");
  *o.p = '\0';
}

bool CrashHandler::install(const QString& folder, const QString& version, const QString& build) {
  if (!QDir().mkpath(folder)) return false;
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  copyText(gFolder, sizeof gFolder, QFile::encodeName(folder));
  copyText(gVersion, sizeof gVersion, version.toUtf8());
  copyText(gBuild, sizeof gBuild, build.toUtf8());

  // The first backtrace() loads the unwinder, which may allocate: do it now.
  void* warm[2];
  ::backtrace(warm, 2);

  stack_t stack {};
  stack.ss_sp = gAltStack;
  stack.ss_size = sizeof gAltStack;
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
  return true;
}

}  // namespace trovix
