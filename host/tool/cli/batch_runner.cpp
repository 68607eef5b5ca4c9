// SPDX-License-Identifier: MIT
// batch_runner.cpp - the files of a batch, their outputs' names, the
// progress line and the messages in the order of the files.
#include "cli/batch_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cli/folder_walk.h"
#include "cli/options.h"
#include "convert/conversion.h"
#include "parallel/work_pool.h"
#include "tool.h"

namespace imgtool {
namespace {

constexpr mode_t NEW_FOLDER_MODE = 0777;

const char* const PROGRESS_CLEAR = "\r\033[K";  // back to the line's start, erase it

// Made when missing, and its parents below the batch's folder (one that
// another file's task made meanwhile is there all the same).
bool PrepareSubfolders(const std::string& folder, const std::string& subfolder, Failure* failure) {
  std::string path = folder;
  for (size_t start = 0; start < subfolder.size();) {
    size_t end = subfolder.find('/', start);
    if (end == std::string::npos) end = subfolder.size();
    path.push_back('/');
    path.append(subfolder, start, end - start);
    start = end + 1;
    if (mkdir(path.c_str(), NEW_FOLDER_MODE) != 0 && errno != EEXIST) {
      *failure = {path, "cannot create the folder: " + SystemErrorText(errno)};
      return false;
    }
  }
  return true;
}

bool PrepareFolder(const std::string& folder, Failure* failure) {
  if (mkdir(folder.c_str(), NEW_FOLDER_MODE) != 0 && errno != EEXIST) {
    *failure = {folder, "cannot create the folder: " + SystemErrorText(errno)};
    return false;
  }
  struct stat status;
  if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    *failure = {folder, "is not a folder"};
    return false;
  }
  return true;
}

// A progress line on a terminal, rewritten for every file; nothing when
// the messages go to a file or a pipe, or with -q. Where files failed, the
// end says how many, on a terminal or not (but with -q).
class Progress {
 public:
  Progress(size_t total, Verbosity verbosity)
      : shown_(verbosity != Verbosity::QUIET && isatty(STDERR_FILENO) != 0),
        summed_(verbosity != Verbosity::QUIET),
        total_(total) {}

  // How many files are finished, and the last one that finished.
  void Finished(size_t count, const std::string& file) {
    if (shown_) std::fprintf(stderr, "%s[%zu/%zu] %s", PROGRESS_CLEAR, count, total_, OneLine(file).c_str());
  }
  // A failure, or a -v line.
  void Tell(const Failure& message) {
    if (shown_) std::fputs(PROGRESS_CLEAR, stderr);
    Report(message);
  }
  // Files that -n left as they were are counted apart from those
  // converted.
  void End(size_t converted, size_t kept, size_t failed, const std::string& folder) {
    const std::string keptText =
        kept == 0 ? "" : ", " + std::to_string(kept) + " left as they were (--no-clobber)";
    if (shown_) {
      std::fprintf(stderr, "%sconverted %zu of %zu files into %s%s\n", PROGRESS_CLEAR, converted, total_,
                   OneLine(folder).c_str(), keptText.c_str());
    } else if (summed_ && failed > 0) {
      ReportText(std::to_string(failed) + " of " + std::to_string(total_) + " files failed; " +
                 std::to_string(converted) + " converted into " + folder + keptText);
    }
  }

 private:
  bool shown_;
  bool summed_;
  size_t total_;
};

// A file found in a folder's tree goes to the same place in the batch's.
std::string BatchOutput(const std::string& folder, const InputFile& input, FileType target) {
  const std::string into = input.subfolder.empty() ? folder : folder + "/" + input.subfolder;
  return into + "/" + StemOf(input.path) + "." + ExtensionFor(target);
}

// What -r takes from a folder for the batch's output type.
bool IsImgInput(const std::string& extension) { return extension == "img"; }
bool IsImageInput(const std::string& extension) {
  return extension == "png" || extension == "pbm" || extension == "pgm" || extension == "ppm" ||
         extension == "pnm";
}

constexpr size_t NO_FILE = SIZE_MAX;

// One file of a batch. Its task fills the fields after `finished` and then
// sets it through the pool; other threads read them only once they have
// seen it set.
struct BatchFile {
  InputFile input;
  std::string output;
  size_t sameOutputBefore = NO_FILE;  // the last earlier file with the same output
  bool finished = false;              // under the pool's lock
  bool converted = false;
  Failure failure;
  Done done;
};

std::vector<BatchFile> PlanBatch(const ConvertOptions& options, const std::string& folder) {
  const std::vector<InputFile> inputs = ExpandInputs(
      options.files, options.recursive, options.target == FileType::IMG ? IsImageInput : IsImgInput);
  std::vector<BatchFile> files(inputs.size());
  std::map<std::string, size_t> lastWithOutput;
  for (size_t i = 0; i < files.size(); ++i) {
    files[i].input = inputs[i];
    if (inputs[i].failed) continue;  // an unreadable folder: no output
    files[i].output = BatchOutput(folder, files[i].input, options.target);
    auto earlier = lastWithOutput.find(files[i].output);
    if (earlier != lastWithOutput.end()) files[i].sameOutputBefore = earlier->second;
    lastWithOutput[files[i].output] = i;
  }
  return files;
}

// The one-after-the-other rule: a file may not replace the output that an
// earlier file of the batch made. Which earlier file made it is known once
// they are finished; files are taken in order, so those are running or
// done, never waiting behind this one.
bool ReplacesEarlierOutput(WorkPool* pool, const std::vector<BatchFile>& files, size_t index,
                           Failure* failure) {
  const size_t latest = files[index].sameOutputBefore;
  if (latest == NO_FILE) return false;
  // The latest earlier file waited for its own earlier ones before it finished.
  pool->WaitUntil([&] { return files[latest].finished; });
  for (size_t earlier = latest; earlier != NO_FILE; earlier = files[earlier].sameOutputBefore)
    if (files[earlier].converted) {
      *failure = {files[index].input.path,
                  "would replace " + files[index].output + ", made from " + files[earlier].input.path};
      return true;
    }
  return false;
}

// One file's task: an unreadable folder's entry fails as it stands; a file
// gets its output's folder made (with -r) and is converted.
bool ConvertBatchFile(const FilterModule& module, const ConvertOptions& options, const std::string& folder,
                      WorkPool* pool, const std::vector<BatchFile>& files, size_t index, Done* done,
                      Failure* failure) {
  const BatchFile& file = files[index];
  if (file.input.failed) {
    *failure = file.input.failure;
    return false;
  }
  return !ReplacesEarlierOutput(pool, files, index, failure) &&
         PrepareSubfolders(folder, file.input.subfolder, failure) &&
         ConvertOne(module, options, file.input.path, file.output, pool, done, failure);
}

// What the calling thread has seen of the batch.
struct BatchView {
  size_t finished = 0;      // files finished, in any order
  size_t lastFinished = 0;  // the one that finished last
  size_t inOrder = 0;       // files 0 to inOrder - 1 are all finished
};

// The threads of a batch: one a job, each converting a whole file while
// this thread prints the progress and the messages. One job is a pool with
// no threads, whose files this thread converts itself as it waits for
// them, in order: a thread beside it would only make it wait.
int BatchThreads(int jobs) { return jobs == 1 ? 0 : jobs; }

// Files on the pool, each whole; this thread prints the progress and, in
// the order of the files, their messages. The same runner serves every
// -j, so that each says and makes what -j 1 does.
int RunFiles(const FilterModule& module, const ConvertOptions& options, const std::string& folder) {
  std::vector<BatchFile> files = PlanBatch(options, folder);
  WorkPool pool(BatchThreads(JobsOf(options)));
  size_t finishedCount = 0;  // under the pool's lock, as the two below
  size_t lastFinished = 0;
  for (size_t i = 0; i < files.size(); ++i)
    pool.SubmitFile([&, i] {
      Failure failure;
      Done done;
      bool converted = ConvertBatchFile(module, options, folder, &pool, files, i, &done, &failure);
      pool.Completed([&] {
        files[i].converted = converted;
        files[i].failure = std::move(failure);
        files[i].done = std::move(done);
        files[i].finished = true;
        ++finishedCount;
        lastFinished = i;
      });
    });

  int status = STATUS_OK;
  size_t converted = 0;
  size_t kept = 0;
  size_t reported = 0;
  BatchView view;
  Progress progress(files.size(), options.verbosity);
  while (reported < files.size()) {
    pool.WaitUntil([&] {
      if (finishedCount == view.finished) return false;
      view.finished = finishedCount;
      view.lastFinished = lastFinished;
      while (view.inOrder < files.size() && files[view.inOrder].finished) ++view.inOrder;
      return true;
    });
    for (; reported < view.inOrder; ++reported) {
      const BatchFile& file = files[reported];
      if (file.converted) {
        ++(file.done.keptExisting ? kept : converted);
        if (options.verbosity == Verbosity::VERBOSE)
          progress.Tell({file.input.path, DoneText(file.output, file.done)});
      } else {
        progress.Tell(file.failure);
        status = std::max(status, StatusOf(file.failure));
      }
    }
    progress.Finished(view.finished, files[view.lastFinished].input.path);
  }
  progress.End(converted, kept, files.size() - converted - kept, folder);
  return status;
}

}  // namespace

int RunBatch(const FilterModule& module, const ConvertOptions& options) {
  const std::string folder = WithoutTrailingSlashes(options.outputFolder);
  Failure failure;
  if (!PrepareFolder(folder, &failure)) {
    Report(failure);
    return StatusOf(failure);
  }
  return RunFiles(module, options, folder);
}

}  // namespace imgtool
