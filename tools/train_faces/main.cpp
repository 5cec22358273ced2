// Trains the detector's ten built-in models and writes their tables.
//
//   train_faces <data folder> <models folder> [--state <folder>] [--threads <n>] [--seed <n>]
//               [--quick] [--measure] [--only <model>] [--noise <grey levels>] [--no-blur]
//               [--recall <scan: first six>,<later>,<verify: first six>,<later>]
//               [--pool <features>] [--mine <scan>[,<verify>]] [--samples <faces>,<negatives>]
//               [--refine <steps>] [--tilt <degrees>] [--chips <frontal>,<turned>] [--harsh
//               <share>] [--rethreshold]
//
// The data folder holds frontal/, turned/ and background/ (see docs/face_models.md). Each stage
// is kept in the state folder as it finishes, so an interrupted run continues where it stopped.
// --quick trains with small sample counts; --measure only measures the tables already written.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "data.h"
#include "face/cascade/model_layout.h"
#include "face/cascade/table_format.h"
#include "trainer.h"

namespace {

using namespace nimbrel::face;
using namespace nimbrel::face::train;

// Turns the command line into settings, loads the pictures once and then takes the parent models
// one after the other. For each, a table is trained or read back from the models folder, measured
// on the held-out split and logged in total and by group. Tables pass between models as files: a
// rectangle model reads the scanning table of its pose from the models folder, so that one has to
// be written first. A child is not trained, but mirrored from its parent's finished stages.
struct Parent {
  FaceModel model;
  FaceModel child;  // Itself when it has none.
  Pose pose;
};

// Sources whose crops are tight chips of the face window with made-up (blurred) margins.
const std::set<std::string> kChipSources = {"utkface"};

// The order matters: main goes through the entries from the top, and a rectangle model reads the
// file of the scanning model of its pose, so the scanning one must stand above it. Two entries are
// their own child and four have another, which makes 2 + 4 * 2 = 10 tables.
constexpr Parent kParents[] = {
    {FaceModel::kB1, FaceModel::kB1, Pose::kFrontal},
    {FaceModel::kB2, FaceModel::kB3, Pose::kTurned},
    {FaceModel::kB4, FaceModel::kB5, Pose::kTilted},
    {FaceModel::kA1, FaceModel::kA1, Pose::kFrontal},
    {FaceModel::kA2, FaceModel::kA3, Pose::kTurned},
    {FaceModel::kA4, FaceModel::kA5, Pose::kTilted},
};

std::string FileOf(const std::string& folder, FaceModel model) {
  std::string name = FaceModel_Name(model);
  // Only the first letter is lowered, and it must be a capital: 'B' - 'A' + 'a' gives 'b'.
  name[0] = static_cast<char>(name[0] - 'A' + 'a');
  return folder + "/" + name + ".bin";
}

// Replaces the whole file. Binary mode keeps a byte of value 10 from growing into two on Windows,
// and the temporary stream closes at the end of the statement, so a later Read in the same run
// sees what was written.
void Write(const std::string& file, const std::vector<uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector and no exception, because the stream's
// iterator then equals the end iterator at once.
std::vector<uint8_t> Read(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the exit status for main, 2, which tells a wrong command line from data that failed to
// load, status 1.
int Usage() {
  std::fprintf(
      stderr,
      "usage: train_faces <data folder> <models folder> [--state <folder>] "
      "[--threads <n>] [--seed <n>] [--quick] [--measure] [--only <model>] "
      "[--noise <grey levels>] [--no-blur] [--recall <a>,<b>,<c>,<d>] "
      "[--pool <features>] [--mine <scan>[,<verify>]] [--samples <faces>,<negatives>] [--refine "
      "<steps>] [--tilt <degrees>] [--chips <frontal>,<turned>] [--harsh <share>] "
      "[--rethreshold]\n");
  return 2;
}

// What the command line asks for.
struct Options {
  std::string dataFolder;
  std::string modelFolder;
  // Keeps the defaults of TrainSettings for whatever the command line leaves out; main adds the
  // log function after parsing.
  TrainSettings settings;
  bool measureOnly = false;
  bool rethreshold = false;  // Only set the later thresholds of the scanning tables again.
  // Empty runs all parents. A child's name selects nothing, as main compares with the parents'
  // names only.
  std::string only;          // One parent model, by name.
};

// Reads the two folders by position and then the options from left to right, so a later option
// overrides an earlier one: "--quick --pool 900" ends with a pool of 900, "--pool 900 --quick"
// with 600. Returns false for an unknown option.
bool Parse(int argc, char** argv, Options& options) {
  if (argc < 3) return false;
  options.dataFolder = argv[1];
  options.modelFolder = argv[2];
  TrainSettings& settings = options.settings;
  for (int a = 3; a < argc; ++a) {
    // An option that needs a value but stands last fails its test, falls through the whole chain
    // and ends in the final else, so the usage is shown instead of reading past argv.
    const bool more = a + 1 < argc;
    if (!std::strcmp(argv[a], "--state") && more) {
      settings.stateFolder = argv[++a];
    } else if (!std::strcmp(argv[a], "--threads") && more) {
      // atoi gives 0 for text that is not a number, which the lower bound turns into one thread.
      settings.threads = std::max(1, std::atoi(argv[++a]));
    } else if (!std::strcmp(argv[a], "--seed") && more) {
      settings.seed = std::strtoull(argv[++a], nullptr, 10);
    } else if (!std::strcmp(argv[a], "--quick")) {
      settings.positives = settings.negatives = 1500;
      settings.thresholdPositives = 800;
      settings.pool = 600;
      settings.mineWindows = settings.verifyMineWindows = 20'000'000;
    } else if (!std::strcmp(argv[a], "--recall") && more) {
      // sscanf stops at the first value it cannot read and leaves the rest as they were:
      // "0.99,0.98" changes the two scanning recalls and keeps both verifying ones.
      std::sscanf(argv[++a], "%lf,%lf,%lf,%lf", &settings.earlyRecall, &settings.lateRecall,
                  &settings.earlyVerifyRecall, &settings.lateVerifyRecall);
    } else if (!std::strcmp(argv[a], "--pool") && more) {
      settings.pool = std::max(1, std::atoi(argv[++a]));
    } else if (!std::strcmp(argv[a], "--samples") && more) {
      std::sscanf(argv[++a], "%d,%d", &settings.positives, &settings.negatives);
    } else if (!std::strcmp(argv[a], "--refine") && more) {
      settings.refineSteps = std::max(0, std::atoi(argv[++a]));
    } else if (!std::strcmp(argv[a], "--tilt") && more) {
      settings.frontalTilt = std::atof(argv[++a]);
    } else if (!std::strcmp(argv[a], "--mine") && more) {
      // The -1 marks a second number that was not given: "--mine 5000" sets both limits to 5000,
      // "--mine 5000,200" sets them apart, and "--mine 0" becomes 1 for both.
      long long scan = 0, verify = -1;
      std::sscanf(argv[++a], "%lld,%lld", &scan, &verify);
      settings.mineWindows = std::max<long long>(1, scan);
      settings.verifyMineWindows =
          verify < 0 ? settings.mineWindows : std::max<long long>(1, verify);
    } else if (!std::strcmp(argv[a], "--noise") && more) {
      settings.noise = std::atof(argv[++a]);
    } else if (!std::strcmp(argv[a], "--no-blur")) {
      settings.blur = false;
    } else if (!std::strcmp(argv[a], "--chips") && more) {
      std::sscanf(argv[++a], "%lf,%lf", &settings.chipShare, &settings.turnedChipShare);
    } else if (!std::strcmp(argv[a], "--harsh") && more) {
      settings.harsh = std::atof(argv[++a]);
    } else if (!std::strcmp(argv[a], "--only") && more) {
      options.only = argv[++a];
    } else if (!std::strcmp(argv[a], "--rethreshold")) {
      options.rethreshold = true;
    } else if (!std::strcmp(argv[a], "--measure")) {
      options.measureOnly = true;
    } else {
      return false;
    }
  }
  return true;
}

// Trains a parent, writes its table and its mirrored child's, and returns the parent's table.
template <typename Stage>
std::vector<uint8_t> TrainAndWrite(const FaceData& data, const CascadeJob& job,
                                   const Parent& parent, const Options& options) {
  // Known at compile time, so that `if constexpr` drops the branch of the other kind, whose stage
  // type would not fit `stages`.
  constexpr bool kPixel = std::is_same_v<Stage, FacePixelStageModel>;
  std::vector<Stage> stages;
  if constexpr (kPixel) {
    // Rethresholding starts from the parent's table on disk, which must therefore be read before
    // the writes below replace it.
    stages = options.rethreshold
                 ? RethresholdPixelCascade(
                       data, job, options.settings,
                       FacePixelTable_Decode(Read(FileOf(options.modelFolder, parent.model))))
                 : TrainPixelCascade(data, job, options.settings);
  } else {
    stages = TrainRectCascade(data, job, options.settings);
  }
  // Holds `stages` by reference, so it encodes them as they are at the moment of the call;
  // `mirrored` does not flip anything here. Both tables carry the parent's id.
  const auto encode = [&](bool mirrored) {
    if constexpr (kPixel) {
      return FacePixelTable_Encode(job.id, stages, mirrored);
    } else {
      return FaceRectTable_Encode(job.id, stages, mirrored);
    }
  };
  // Must come before the loop, which mirrors the classifiers in place. Encoded after it, the
  // parent's file would hold the child's classifiers.
  const std::vector<uint8_t> table = encode(false);
  for (Stage& stage : stages) {
    for (auto& c : stage.classifiers) {
      if constexpr (kPixel) {
        c = FacePixelClassifier_Mirror(c);
      } else {
        c = FaceRectClassifier_Mirror(c);
      }
    }
  }
  // By now `stages` are the child's. A model that is its own child skips this write, and its
  // mirrored stages are dropped.
  if (parent.child != parent.model) Write(FileOf(options.modelFolder, parent.child), encode(true));
  Write(FileOf(options.modelFolder, parent.model), table);
  return table;
}

// Found of all, as a line of the log.
std::string Share(const std::string& what, int64_t found, int64_t all) {
  char line[160];
  // An empty group prints 0.00 % instead of dividing by zero; 45 found of 60 prints 75.00 %. A
  // line too long for the buffer is cut, not overrun.
  std::snprintf(line, sizeof(line), "  %-16s %6.2f %% of %lld", what.c_str(),
                all ? 100.0 * double(found) / double(all) : 0.0, static_cast<long long>(all));
  return line;
}

// The held-out faces found by source and, where a manifest labels them, by group; the false
// windows by the source of the background.
void LogBreakdown(const FaceData& data, Pose pose, const Figures& f,
                  const TrainSettings& settings) {
  // Must be the list that the measured crops index. Only the turned pose has crops of its own; the
  // tilted models are measured on frontal ones, so they share that list.
  const std::vector<FaceInfo>& info =
      pose == Pose::kTurned ? data.turnedInfo[kTest] : data.frontalInfo[kTest];
  constexpr const char* kRaces[] = {"White", "Black", "Asian", "Indian", "others"};
  // Each group runs from one bound up to, but without, the next: age 19 counts in 10-19 and age 20
  // in 20-39. The label -1 lies below the first bound and so in no group.
  constexpr int kAges[] = {0, 10, 20, 40, 60, 200};
  // Goes through the measured crops, keeps those whose info satisfies `in`, and returns the found
  // ones and all of them. `cropFound` holds 0 or 1 beside each crop, so adding it counts the faces
  // found.
  const auto count = [&](auto&& in) {
    int64_t all = 0, found = 0;
    for (size_t i = 0; i < f.crops.size(); ++i) {
      if (!in(info[f.crops[i]])) continue;
      ++all;
      found += f.cropFound[i];
    }
    return std::pair{found, all};
  };
  for (int s = 0; s < static_cast<int>(data.faceSources.size()); ++s) {
    const auto [found, all] = count([&](const FaceInfo& i) { return i.source == s; });
    if (all) settings.log(Share(data.faceSources[s], found, all));
  }
  for (int r = 0; r < 5; ++r) {
    const auto [found, all] = count([&](const FaceInfo& i) { return i.race == r; });
    if (all) settings.log(Share(std::string("race ") + kRaces[r], found, all));
  }
  for (int a = 0; a + 1 < 6; ++a) {
    const auto [found, all] =
        count([&](const FaceInfo& i) { return i.age >= kAges[a] && i.age < kAges[a + 1]; });
    if (all) {
      settings.log(Share("age " + std::to_string(kAges[a]) + "-" + std::to_string(kAges[a + 1] - 1),
                         found, all));
    }
  }
  for (int g = 0; g < 2; ++g) {
    const auto [found, all] = count([&](const FaceInfo& i) { return i.gender == g; });
    if (all) settings.log(Share(g ? "female" : "male", found, all));
  }
  for (int s = 0; s < static_cast<int>(data.backgroundSources.size()); ++s) {
    int64_t windows = 0, hits = 0;
    for (size_t p = 0; p < f.pictures.size(); ++p) {
      // `pictures` holds indices into the held-out backgrounds, since only some are sampled, while
      // the windows and hits are stored by place in that sample.
      if (data.backgroundSource[kTest][f.pictures[p]] != s) continue;
      windows += f.pictureWindows[p];
      hits += f.pictureHits[p];
    }
    char line[160];
    std::snprintf(line, sizeof(line), "  %-16s %lld false of %lld windows (%.3g)",
                  data.backgroundSources[s].c_str(), static_cast<long long>(hits),
                  static_cast<long long>(windows), windows ? double(hits) / double(windows) : 0.0);
    if (windows) settings.log(line);
  }
}

// Trains (or only reads) one parent model and logs its held-out figures.
void RunParent(const FaceData& data, const Parent& parent, const Options& options) {
  const TrainSettings& settings = options.settings;
  const std::span<const int32_t> sizes = FaceModel_StageSizes(parent.model);
  // The id is the model's enum value plus one, so the first model does not get the 0 that the
  // measuring code uses for its own empty tables.
  CascadeJob job{FaceModel_Name(parent.model),
                 static_cast<uint32_t>(parent.model) + 1,
                 parent.pose,
                 {sizes.begin(), sizes.end()},
                 {}};
  const bool pixel = !FaceModel_IsRect(parent.model);
  if (!pixel) {
    // The scanning cascade of the same pose, trained first, finds part of the negatives.
    for (const Parent& scan : kParents) {
      // Taken from the file and not from memory, so a rectangle model can be trained alone with
      // --only, on a scanning table left by an earlier run.
      if (scan.pose == parent.pose && !FaceModel_IsRect(scan.model)) {
        job.scanTable = Read(FileOf(options.modelFolder, scan.model));
      }
    }
  }
  // Measuring wins over training when both are asked for. Rethresholding concerns scanning tables
  // only, so a rectangle table is then just read and measured again.
  const std::vector<uint8_t> table =
      options.measureOnly || (options.rethreshold && !pixel)
          ? Read(FileOf(options.modelFolder, parent.model))
      : pixel ? TrainAndWrite<FacePixelStageModel>(data, job, parent, options)
              : TrainAndWrite<FaceRectStageModel>(data, job, parent, options);
  const Figures f = pixel ? MeasurePixelCascade(data, parent.pose, table, settings, kTest)
                          : MeasureRectCascade(data, parent.pose, table, settings, kTest);
  char line[256];
  std::snprintf(line, sizeof(line),
                "%s held out: %lld of %lld faces (%.2f %%), %lld false of %lld windows (%.3g)",
                job.name.c_str(), static_cast<long long>(f.found), static_cast<long long>(f.faces),
                100 * f.recall(), static_cast<long long>(f.falseHits),
                static_cast<long long>(f.windows), f.falsePerWindow());
  settings.log(line);
  LogBreakdown(data, parent.pose, f, settings);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) return Usage();
  const auto start = std::chrono::steady_clock::now();
  // Captures the start by value, as the function is stored in the settings and copied with them.
  // Flushing after each line lets a long run be followed when its output goes to a file or a pipe.
  options.settings.log = [start](const std::string& line) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[%7.1f s] %s\n", seconds, line.c_str());
    std::fflush(stdout);
  };

  FaceData data;
  try {
    // The only step whose exceptions become a message and status 1: a missing folder or an
    // unreadable picture ends the run before any table is touched.
    data = LoadFaceData(options.dataFolder, kChipSources);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "train_faces: %s\n", error.what());
    return 1;
  }
  options.settings.log("faces: " + std::to_string(data.frontal[kTrain].size()) + " frontal and " +
                       std::to_string(data.turned[kTrain].size()) + " turned to train, " +
                       std::to_string(data.frontal[kTest].size() + data.turned[kTest].size()) +
                       " held out; " + std::to_string(data.backgrounds[kTrain].size()) + " + " +
                       std::to_string(data.backgrounds[kTest].size()) + " backgrounds");
  for (const Parent& parent : kParents) {
    if (options.only.empty() || options.only == FaceModel_Name(parent.model)) {
      RunParent(data, parent, options);
    }
  }
  return 0;
}
