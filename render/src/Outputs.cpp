// The outputs of several jobs, checked against each other before any runs.

#include <Caldric/Render/Render.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "OutputPattern.h"

namespace Caldric::Render {

using namespace Caldric::Image;

namespace {

const char* const kPlaceholderHelp = "put {stem}, {name} or {parent} in the pattern";

// The frames a job asks for. A job that names none, or asks for the first N,
// needs its file: nothing when it cannot be read, which its own job reports.
std::optional<FrameList> framesOf(const Input& input, const std::optional<FrameList>& asked,
                                  const ReadOptions& options) {
  if (asked && !asked->relative()) return asked;
  try {
    std::unique_ptr<Read> read;
    if (input.descriptor >= 0) {
      const int copy = dup(input.descriptor);
      if (copy < 0) return std::nullopt;
      read = std::make_unique<Read>(copy, input.name, options);
    } else {
      read = std::make_unique<Read>(input.name, options);
    }
    if (!read->hasImage()) return std::nullopt;
    const FrameList all = FrameList::range(read->firstFrame(), read->lastFrame());
    return asked ? asked->resolved(read->firstFrame(), read->lastFrame()) : all;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::filesystem::path normalFormOf(const std::string& name) {
  return std::filesystem::absolute(name).lexically_normal();
}

// Paths as the file system resolves them: their folders' symbolic links and
// "..", but not a link that the name itself is, which an output replaces.
// Each folder is resolved once, however many frames are written into it.
class ResolvedPaths {
 public:
  // path: absolute and in its normal form.
  std::string of(const std::filesystem::path& path) {
    const auto [at, added] = folders_.try_emplace(path.parent_path().string());
    if (added) {
      std::error_code ignored;
      at->second = std::filesystem::weakly_canonical(path.parent_path(), ignored);
    }
    return (at->second.empty() ? path : at->second / path.filename()).string();
  }

 private:
  std::unordered_map<std::string, std::filesystem::path> folders_;
};

// Every input once, every output name from one input only, and no output
// that is an input: an earlier job would replace a later job's input before
// it is read.
class Outputs {
 public:
  void addInput(const Input& input) {
    if (input.descriptor < 0) {
      const std::filesystem::path path = normalFormOf(input.name);
      inputPaths_.try_emplace(resolved_.of(path), input.name);
      inputFileNames_.insert(path.filename().string());
    }
    struct stat info;
    const int found =
        input.descriptor >= 0 ? fstat(input.descriptor, &info) : stat(input.name.c_str(), &info);
    if (found != 0) return;
    const auto [at, added] = inputs_.try_emplace(FileId{info.st_dev, info.st_ino}, input.name);
    if (!added)
      throw UsageError(input.name, "is the same file as " + at->second + ": give each input once");
  }

  // Names are compared as absolute paths: "out/a.png" is "./out//a.png".
  void addName(const std::string& name, const std::string& input) {
    const std::filesystem::path path = normalFormOf(name);
    const auto [at, added] = names_.try_emplace(path.string(), input);
    if (!added && at->second != input)
      throw UsageError(name, "would be written from both " + at->second + " and " + input + ": " +
                                 kPlaceholderHelp);
    if (added) refuseInput(name, path);
  }

 private:
  struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId& other) const {
      return device == other.device && inode == other.inode;
    }
  };
  struct FileIdHash {
    size_t operator()(const FileId& id) const {
      return std::hash<uint64_t>()(uint64_t(id.device) * 0x9e3779b97f4a7c15ull ^ id.inode);
    }
  };

  // lstat: a symbolic link named as the output is replaced, not what it
  // points to.
  // A name can be an input's path only if it ends in that input's file name:
  // only then are its folders resolved.
  void refuseInput(const std::string& name, const std::filesystem::path& path) {
    const std::string* input = nullptr;
    struct stat info;
    if (lstat(name.c_str(), &info) == 0) {
      const auto found = inputs_.find(FileId{info.st_dev, info.st_ino});
      if (found != inputs_.end()) input = &found->second;
    }
    if (!input && inputFileNames_.count(path.filename().string())) {
      const auto found = inputPaths_.find(resolved_.of(path));
      if (found != inputPaths_.end()) input = &found->second;
    }
    if (input)
      throw UsageError(name, "is the input file " + *input + ": writing it would destroy it");
  }

  std::unordered_map<FileId, std::string, FileIdHash> inputs_;
  ResolvedPaths resolved_;
  std::unordered_map<std::string, std::string> inputPaths_;  // resolved path: the input's name
  std::unordered_set<std::string> inputFileNames_;           // the last component of each
  std::unordered_map<std::string, std::string> names_;       // output name: the input writing it
};

}  // namespace

void checkDistinctOutputs(const std::vector<RenderJob>& jobs) {
  Outputs outputs;
  for (const RenderJob& job : jobs) outputs.addInput(job.input);
  for (const RenderJob& job : jobs) {
    if (job.null) continue;
    const OutputPattern parsed = parseOutputPattern(job.pattern);
    const bool namesInput =
        parsed.hasPlaceholders() || (job.timing && holdsInputNames(*job.timing));
    if (namesInput && job.input.descriptor >= 0) continue;  // refused by its job
    const OutputPattern pattern = parsed.forInput(job.input.name);
    if (job.timing) outputs.addName(fillInputNames(*job.timing, job.input.name), job.input.name);
    // The same names for two inputs collide on every frame both have, even
    // for an input whose frames are not known here.
    outputs.addName(pattern.text(), job.input.name);
    const std::optional<FrameList> frames = framesOf(job.input, job.frames, job.read);
    if (!frames) continue;
    frames->forEach([&](int frame) { outputs.addName(pattern.fileFor(frame), job.input.name); });
  }
}

void checkDistinctOutputs(const std::vector<SheetJob>& jobs) {
  Outputs outputs;
  for (const SheetJob& job : jobs) outputs.addInput(job.input);
  for (const SheetJob& job : jobs)
    outputs.addName(fillInputNames(job.output, job.input.name), job.input.name);
}

}  // namespace Caldric::Render
