/*
 * Builds the help and version texts and answers those two options straight from the argument list.
 * The caller gets an exit status when something was printed, or nothing when the start should go
 * on.
 */
#include <shell/CommandLine.h>

#include <localisation/jvi18n.h>
#include <localisation/text.h>
#include <selftest/hooks/SelfTest.h>
#include <zib/config.h>

#include <cstdio>

#ifndef ZIB_VERSION
#define ZIB_VERSION ""
#endif

namespace CommandLine {

namespace {

QString line(const char* option, const QString& what) {
  // The option is padded to 16 characters, so descriptions start in the same column; a longer
  // option is not cut but pushes its description right.
  return QStringLiteral("  %1  %2\n").arg(QString::fromLatin1(option).leftJustified(16), what);
}

}  // namespace

QString usage() {
  QStringList codes;
  for (const jvi18n_gen::LocaleRec& l : jvi18n_gen::kLocales) codes << QString::fromLatin1(l.code);
  QString out = TF("사용법: %s [옵션]…", "jorvane-zib") + QLatin1Char('\n');
  out += line("--region", T("영역 캡쳐로 시작합니다"));
  out += line("--lang CODE", TF("화면의 언어를 고릅니다: %s", codes.join(QStringLiteral(", "))));
  out += line("--help", T("이 도움말을 보입니다"));
  out += line("--version", T("버전을 보입니다"));
  if (zib::TestHooksEnabled()) {
    out += T("시험 빌드에서만:") + QLatin1Char('\n');
    for (const char* o : SelfTest::kOptions) out += QStringLiteral("  %1\n").arg(QString::fromLatin1(o));
    out += QStringLiteral("  --out DIR\n");
  }
  return out;
}

// The literals are joined at compile time, so ZIB_VERSION has to be a string literal.
QString version() { return QStringLiteral("Jorvane Zib " ZIB_VERSION); }

std::optional<int> answerIfAsked(const QStringList& args) {
  QString text;
  // Index 0 is the program's own name. The first match ends the search: "--version --help" prints
  // only the version.
  for (qsizetype i = 1; i < args.size() && text.isEmpty(); ++i) {
    if (args[i] == QLatin1String("--help")) text = usage();
    else if (args[i] == QLatin1String("--version")) text = version() + QLatin1Char('\n');
  }
  if (text.isEmpty()) return std::nullopt;
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  // Output is buffered, so a failed write, such as to a full disk, may only show at the flush; it
  // then gives status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace CommandLine
