// The two options that answer on standard output without starting the program: "--help" (the
// usage, in the chosen language) and "--version". They need no display and no application
// object, so main() asks before anything else.
#pragma once

#include <QStringList>

#include <optional>

namespace CommandLine {

// The usage text: the options of every build, then the self-test options of a test build.
QString usage();
// "Jorvane Zib <version>".
QString version();
// With "--help" or "--version" among the arguments, prints that text on standard output and
// gives the exit status (0); otherwise nothing.
std::optional<int> answerIfAsked(const QStringList& args);

}  // namespace CommandLine
