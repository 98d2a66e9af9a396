// caldric: the command-line host of the Caldric image plug-ins. It loads the
// plug-ins through the host library, opens files, asks for frames and rows as
// a compositing host does, and writes pictures a person or a pipeline can use.

#include <Caldric/Image/Error.h>
#include <Caldric/Image/Plugins.h>
#include <Caldric/Image/Read.h>
#include <pthread.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "Commands.h"
#include "StandardStreams.h"

using namespace caldric;
using Caldric::Render::FrameList;

namespace {

constexpr int kExitFile = 1;
constexpr int kExitUsage = 2;

// NaN compares false with everything, so a range check alone lets it through.
const CLI::Validator notNaN(
    [](const std::string& text) {
      const double value = std::strtod(text.c_str(), nullptr);
      return std::isnan(value) ? "Value " + text + " is not a number" : std::string();
    },
    "", "not NaN");

// A whole number from low to high. CLI11's range check calls "abc" out of
// range, and takes a number past int64_t's end for its largest value (no
// pixel limit at all).
CLI::Validator wholeNumberIn(int64_t low, int64_t high) {
  const std::string range = std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [low, high, range](std::string& text) {
        int64_t value = 0;
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        if (stop != end || error == std::errc::invalid_argument)
          return "Value " + text + " is not a whole number";
        if (error == std::errc::result_out_of_range || value < low || value > high)
          return "Value " + text + " not in range " + range;
        return std::string();
      },
      "INT in [" + std::to_string(low) + " - " + std::to_string(high) + "]", "whole number");
}

// The command line, parsed into the options of every command.
struct CommandLine {
  CLI::App app{"caldric: shows, converts and lays out image files through the Caldric plug-ins",
               "caldric"};
  CLI::App* info = nullptr;
  CLI::App* render = nullptr;
  CLI::App* sheet = nullptr;
  CLI::App* formats = nullptr;

  InfoOptions infoOptions;
  Caldric::Render::RenderJob renderOptions;
  Caldric::Render::SheetJob sheetOptions;
  std::vector<std::string> renderFiles, sheetFiles;
  Reporting renderReporting, sheetReporting;
  int64_t renderCount = 0, sheetCount = 0;
  std::string renderFrames, sheetFrames, lutName;
  std::string renderCompression, sheetCompression;
  std::string pngTypeName = "exact", sheetPngTypeName = "exact";
  std::string infoCompositing, renderCompositing, sheetCompositing;
  std::optional<int64_t> maxPixels;
  int64_t maxInputBytes = kDefaultMaxInputBytes;

  CommandLine() {
    app.set_version_flag("--version", std::string("caldric ") + CALDRIC_VERSION);
    app.require_subcommand(1);
    app.footer(
        "Exit codes: 0 done, 1 a file could not be read, holds no picture or (with --strict) is\n"
        "damaged, or an output could not be written, 2 wrong usage,\n"
        "128 + N ended by signal N after removing its temporary files (SIGHUP 129, SIGINT 130,\n"
        "SIGQUIT 131, SIGTERM 143).");

    info = app.add_subcommand("info", "Format, size, channels, frame range and metadata of files");
    info->add_option("FILE", infoOptions.files, "Files to describe")->required();
    info->add_flag("--json", infoOptions.json, "One JSON object per file, one per line");
    info->add_flag("--strict", infoOptions.strict,
                   "Exit 1 when a file is damaged (it is still described)");
    addCompositing(info, infoCompositing);
    addMaxPixels(info);
    addMaxInputBytes(info);

    render = app.add_subcommand("render", "Write frames as PNG or OpenEXR files");
    render->add_option("FILE", renderFiles, "The files to read, one after another")->required();
    render->add_option("-o,--output", renderOptions.pattern,
                       "Output files: a run of # or %0Nd stands for the frame number, "
                       "{stem}, {name} and {parent} for the input; "
                       ".png (8-bit) or .exr (linear float)");
    addFrames(render, renderFrames, renderCount);
    addCompositing(render, renderCompositing);
    addReporting(render, renderReporting);
    render->add_option("--lut", lutName, "Table the 8-bit samples are turned into floats through")
        ->check(CLI::IsMember({"srgb", "linear"}));
    addThreads(render, renderOptions.threads);
    addMaxPixels(render);
    addMaxInputBytes(render);
    render->add_flag("--float", renderOptions.fullFloat, "32-bit float EXR instead of half");
    render->add_flag("--null", renderOptions.null, "Decode and deliver every row, write nothing");
    render->add_option("--timing", renderOptions.timing,
                       "Also write each frame's file and stored delay: an ffmpeg concat script "
                       "(.ffconcat) or JSON (.json)");
    addForce(render, renderOptions.force);
    addStrict(render, renderOptions.strict);
    addPngType(render, pngTypeName);
    render->add_option("--compression", renderCompression,
                       "PNG: zlib level 0 (none) to 9 (smallest), default 6; "
                       "EXR: none, zip (default), zips, piz or dwaa");

    sheet = app.add_subcommand("sheet", "A contact sheet: every frame in a grid with its number");
    sheet->add_option("FILE", sheetFiles, "The files to read, a sheet each")->required();
    sheet
        ->add_option("-o,--output", sheetOptions.output,
                     "The sheet, a .png file; {stem}, {name} and {parent} for the input")
        ->required();
    addFrames(sheet, sheetFrames, sheetCount);
    addCompositing(sheet, sheetCompositing);
    addReporting(sheet, sheetReporting);
    sheet->add_option("--columns", sheetOptions.columns, "Cells per row (default: about square)")
        ->check(CLI::Range(1, 100000));
    sheet->add_option("--scale", sheetOptions.scale, "Size of each picture on the sheet")
        ->capture_default_str()
        ->check(notNaN & CLI::Range(0.001, 64.0));
    addThreads(sheet, sheetOptions.threads);
    addMaxPixels(sheet);
    addMaxInputBytes(sheet);
    addForce(sheet, sheetOptions.force);
    addStrict(sheet, sheetOptions.strict);
    addPngType(sheet, sheetPngTypeName);
    sheet->add_option("--compression", sheetCompression,
                      "zlib level 0 (none) to 9 (smallest), default 6");

    formats =
        app.add_subcommand("formats", "The formats the plug-ins registered, and their modules");
  }

  static void addFrames(CLI::App* command, std::string& spec, int64_t& count) {
    CLI::Option* frames = command->add_option(
        "--frames", spec,
        "Frames in the order to read them: N, A-B (backwards when B < A), A-BxS (every S-th), "
        "comma-separated, or first-N; default every frame");
    command->add_option("-n", count, "The first N frames, as --frames first-N")
        ->check(wholeNumberIn(1, INT32_MAX))
        ->excludes(frames);
  }

  static void addReporting(CLI::App* command, Reporting& reporting) {
    CLI::Option* quiet = command->add_flag(
        "-q,--quiet", reporting.quiet, "No progress line and no warnings; errors are still shown");
    command
        ->add_flag("-v,--verbose", reporting.verbose,
                   "A line per file: what was read, the threads used, the time taken and the "
                   "bytes written")
        ->excludes(quiet);
  }

  // The host reads the limit from CALDRIC_MAX_PIXELS wherever a file is
  // opened, so the option is passed on through it (see finish()).
  void addMaxPixels(CLI::App* command) {
    command
        ->add_option("--max-pixels", maxPixels,
                     "Refuse a picture of more pixels (width x height) than this; 0: no limit. "
                     "Default: CALDRIC_MAX_PIXELS, else " +
                         std::to_string(Caldric::Image::kDefaultMaxPixels))
        ->check(wholeNumberIn(0, std::numeric_limits<int64_t>::max()));
  }

  void addMaxInputBytes(CLI::App* command) {
    command
        ->add_option("--max-input-bytes", maxInputBytes,
                     "Most bytes read from standard input (FILE -) when it is not a regular file")
        ->capture_default_str()
        ->check(wholeNumberIn(0, std::numeric_limits<int64_t>::max()));
  }

  // The reader hint Names::kCompositing; the readers say which values they take
  // (caldric formats lists them), and the host refuses others.
  static void addCompositing(CLI::App* command, std::string& model) {
    command->add_option("--compositing", model,
                        "How frames are composited, a reader hint: for GIF, standard (the "
                        "default: each image in its own colours, as GIF89a describes) or "
                        "indexed (the reader's own model); see caldric formats");
  }

  // caldric shows people the picture in the file, so it asks for the standard
  // model unless told otherwise; the host library's own default (no hint) is
  // the reader's model. Only once the plug-ins are loaded: without one that
  // declares the hint, naming it would be wrong usage.
  static void defaultCompositing(Caldric::Image::ReadOptions& read) {
    using namespace Caldric::Image;
    if (read.hints.count(Names::kCompositing)) return;
    for (const Plugins::Format& format : Plugins::formats())
      for (const Reader::Hint* hint = format.description->hints; hint && hint->name; ++hint) {
        if (std::string(hint->name) != Names::kCompositing) continue;
        for (const char* const* value = hint->values; value && *value; ++value)
          if (std::string(*value) == Names::kCompositingStandard) {
            read.hints[Names::kCompositing] = Names::kCompositingStandard;
            return;
          }
      }
  }

  static void setCompositing(CLI::App* command, const std::string& model,
                             Caldric::Image::ReadOptions& read) {
    if (command->count("--compositing")) read.hints[Caldric::Image::Names::kCompositing] = model;
  }

  static void addForce(CLI::App* command, bool& force) {
    command->add_flag("--force", force,
                      "Go ahead when --frames asks for more than 100 times the file's frames");
  }

  static void addStrict(CLI::App* command, bool& strict) {
    command->add_flag("--strict", strict,
                      "Damage in the file is an error: exit 1 before the damaged frame is written");
  }

  static void addThreads(CLI::App* command, int& threads) {
    threads = Caldric::Render::defaultThreads();
    command->add_option("--threads", threads, "Threads filling rows")
        ->capture_default_str()
        ->check(CLI::Range(1, Caldric::Render::kMaxThreads));
  }

  static void addPngType(CLI::App* command, std::string& type) {
    command
        ->add_option("--png-type", type,
                     "exact: a palette PNG when 256 colours or fewer give the same pixels, "
                     "else RGB(A); rgb: always RGB or RGBA")
        ->capture_default_str()
        ->check(CLI::IsMember({"exact", "rgb"}));
  }

  static Caldric::Render::PngType pngTypeNamed(const std::string& name) {
    return name == "rgb" ? Caldric::Render::PngType::rgb : Caldric::Render::PngType::exact;
  }

  // Options CLI11 cannot express: optional values and a conditional requirement.
  void finish() {
    if (info->parsed()) setCompositing(info, infoCompositing, infoOptions.read);
    // Set before any thread starts or any file is opened.
    if (maxPixels) setenv("CALDRIC_MAX_PIXELS", std::to_string(*maxPixels).c_str(), 1);
    limitStandardInput(maxInputBytes);
    if (render->parsed()) {
      setCompositing(render, renderCompositing, renderOptions.read);
      renderOptions.read.lut = Caldric::Image::LUT::named(lutName);
      renderOptions.pngType = pngTypeNamed(pngTypeName);
      if (render->count("--compression")) renderOptions.compression = renderCompression;
      if (renderOptions.pattern.empty() && !renderOptions.null)
        throw UsageError("render", "-o PATTERN is required (or --null to write nothing)");
    }
    if (sheet->parsed()) {
      setCompositing(sheet, sheetCompositing, sheetOptions.read);
      if (sheet->count("--compression")) sheetOptions.compression = sheetCompression;
      sheetOptions.pngType = pngTypeNamed(sheetPngTypeName);
    }
  }

  // Said once, before the command's own output: plug-ins anyone may write
  // to, and modules that failed to load while others loaded (with none, every
  // file's message says why). `formats` lists the failures itself; -q leaves
  // the warnings out.
  void warnAboutPlugins() {
    using namespace Caldric::Image;
    Plugins::load();
    if ((render->parsed() && renderReporting.quiet) || (sheet->parsed() && sheetReporting.quiet))
      return;
    for (const std::string& warning : Plugins::loadWarnings())
      std::fprintf(stderr, "caldric: warning: %s\n", warning.c_str());
    if (formats->parsed() || Plugins::formats().empty()) return;
    for (const std::string& error : Plugins::loadErrors())
      std::fprintf(stderr, "caldric: warning: %s\n", error.c_str());
  }

  int run() {
    warnAboutPlugins();
    for (Caldric::Image::ReadOptions* read :
         {&infoOptions.read, &renderOptions.read, &sheetOptions.read})
      defaultCompositing(*read);
    if (info->parsed()) return runInfo(infoOptions);
    if (render->parsed()) {
      renderOptions.frames = framesFor(render, renderFiles, renderFrames, renderCount);
      return runRender(renderOptions, renderFiles, renderReporting);
    }
    if (sheet->parsed()) {
      sheetOptions.frames = framesFor(sheet, sheetFiles, sheetFrames, sheetCount);
      return runSheet(sheetOptions, sheetFiles, sheetReporting);
    }
    return runFormats();
  }

  // --frames or -n; nothing when neither was given.
  static std::optional<FrameList> framesFor(CLI::App* command,
                                            const std::vector<std::string>& files,
                                            const std::string& spec, int64_t count) {
    if (command->count("-n")) return FrameList::first(count);
    if (!command->count("--frames")) return std::nullopt;
    try {
      return FrameList::parse(spec);
    } catch (const std::invalid_argument& e) {
      const std::string subject = files.size() == 1 ? inputName(files[0]) : command->get_name();
      throw UsageError(subject, std::string("--frames: ") + e.what());
    }
  }

  // What a failure of the whole command concerns: its input file, or the command.
  std::string subject() const {
    if (render->parsed() && renderFiles.size() == 1) return inputName(renderFiles[0]);
    if (sheet->parsed() && sheetFiles.size() == 1) return inputName(sheetFiles[0]);
    for (CLI::App* command : {info, render, sheet, formats})
      if (command->parsed()) return command->get_name();
    return "caldric";
  }

  const char* synopsis(CLI::App* command) const {
    if (command == info)
      return "usage: caldric info [--json] [--strict] [--compositing MODEL] [--max-pixels N]\n"
             "                    [--max-input-bytes N] FILE...\n";
    if (command == render)
      return "usage: caldric render FILE... -o PATTERN [--frames SPEC | -n N] [--lut srgb|linear]\n"
             "                      [--threads N] [--float] [--null] [--png-type exact|rgb]\n"
             "                      [--compression LEVEL|METHOD] [--compositing MODEL] [--force]\n"
             "                      [--strict] [--max-pixels N] [--max-input-bytes N]\n"
             "                      [--timing FILE.ffconcat|FILE.json] [-q | -v]\n";
    if (command == sheet)
      return "usage: caldric sheet FILE... -o SHEET.png [--frames SPEC | -n N] [--columns N]\n"
             "                     [--scale F] [--threads N] [--png-type exact|rgb]\n"
             "                     [--compression LEVEL] [--compositing MODEL] [--force]\n"
             "                     [--strict] [--max-pixels N] [--max-input-bytes N] [-q | -v]\n";
    if (command == formats) return "usage: caldric formats\n";
    return "usage: caldric info|render|sheet|formats ...\n";
  }

  bool isCommand(const std::string& name) {
    for (CLI::App* command : {info, render, sheet, formats})
      if (command->get_name() == name) return true;
    return false;
  }

  CLI::App* selected() {
    for (CLI::App* command : {info, render, sheet, formats})
      if (command->parsed()) return command;
    return &app;
  }

  int usageFailure(const std::string& message) {
    std::cout.flush();
    std::fprintf(stderr, "caldric: %s\n", message.c_str());
    CLI::App* command = selected();
    std::fputs(synopsis(command), stderr);
    std::fprintf(stderr, "Run 'caldric%s%s --help' for more.\n", command == &app ? "" : " ",
                 command == &app ? "" : command->get_name().c_str());
    return kExitUsage;
  }
};

}  // namespace

namespace {

int runCommandLine(CommandLine& line, int argc, char** argv) {
  if (argc < 2)
    return line.usageFailure("usage: no command given: use info, render, sheet or formats");
  if (argv[1][0] != '-' && !line.isCommand(argv[1]))
    return line.usageFailure(std::string("usage: \"") + argv[1] +
                             "\" is not a command: use info, render, sheet or formats");
  try {
    line.app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return line.app.exit(e);  // --help or --version
  } catch (const CLI::ParseError& e) {
    CLI::App* command = line.selected();
    return line.usageFailure((command == &line.app ? std::string("usage") : command->get_name()) +
                             ": " + e.what());
  }

  try {
    line.finish();
    return line.run();
  } catch (...) {
    // Whatever went wrong, it is said, and it is a failure.
    const FailureReport failure = failureReport(line.subject(), line.selected()->get_name());
    if (failure.usage) return line.usageFailure(failure.message);
    std::fprintf(stderr, "caldric: %s\n", failure.message.c_str());
  }
  return kExitFile;
}

// Output lost on the way out (a full disk, a closed pipe) is a failure too.
int finishStandardOutput(int code) {
  try {
    checkStandardOutput();
  } catch (const Failure& e) {
    std::fprintf(stderr, "caldric: %s\n", e.what());
    return code != 0 ? code : kExitFile;
  }
  errno = 0;
  if (std::fclose(stdout) == 0 || errno == 0) return code;
  std::fprintf(stderr, "caldric: %s: %s\n", kStandardOutputName.c_str(), std::strerror(errno));
  return code != 0 ? code : kExitFile;
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Ends the process by signal, as if it had not been handled.
[[noreturn]] void dieBy(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  raise(signal);  // pending while blocked: delivered when unblocked
  pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  _exit(128 + signal);  // not reached
}

// The fallback when no thread can be started for the signals: a handler on
// whichever thread the signal lands on removes the temporary files named at
// that moment.
void removePendingAndDie(int signal) {
  Caldric::Render::removeTemporaryFiles();
  dieBy(signal);
}

// The signals that end a run, except for those ignored at start (nohup, a
// shell's background job), which stay ignored.
sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kEndingSignals) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    if (current.sa_handler != SIG_IGN) sigaddset(&set, signal);
  }
  return set;
}

void* takeSignals(void* set) {
  int signal = 0;
  while (sigwait(static_cast<sigset_t*>(set), &signal) != 0) {
  }
  Caldric::Render::stopAndRemoveTemporaryFiles();
  dieBy(signal);
}

// The signals that end a run are blocked in every thread (threads started
// later inherit the mask) and taken by one thread of their own with sigwait:
// it stops jobs from making temporary files, removes every one, then ends
// the process by the same signal. Without that thread (the system refused
// it), handlers do what they can. SIGXFSZ is ignored so that a file-size
// limit fails the write instead of ending the process and leaving the
// temporary file.
void removeOnSignals() {
  signal(SIGXFSZ, SIG_IGN);
  static sigset_t set = endingSignals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0) {
    pthread_t taker;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    const bool started = pthread_create(&taker, &attributes, takeSignals, &set) == 0;
    pthread_attr_destroy(&attributes);
    if (started) return;
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
  for (int signal : kEndingSignals) {
    if (!sigismember(&set, signal)) continue;
    struct sigaction remove {};
    remove.sa_handler = removePendingAndDie;
    sigfillset(&remove.sa_mask);  // one handler at a time
    sigaction(signal, &remove, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  reserveStandardDescriptors();
  removeOnSignals();
  CommandLine line;
  return finishStandardOutput(runCommandLine(line, argc, argv));
}
