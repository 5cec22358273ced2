// Trains the detector's ten built-in models and writes their tables.
//
//   train_faces <data folder> <models folder> [--state <folder>] [--threads <n>] [--seed <n>]
//               [--quick] [--measure] [--only <model>] [--noise <grey levels>] [--no-blur]
//               [--recall <scan: first six>,<later>,<verify: first six>,<later>]
//               [--pool <features>] [--mine <windows>] [--samples <faces>,<negatives>]
//               [--refine <steps>] [--tilt <degrees>]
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

struct Parent {
  FaceModel model;
  FaceModel child;  // Itself when it has none.
  Pose pose;
};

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
  name[0] = static_cast<char>(name[0] - 'A' + 'a');
  return folder + "/" + name + ".bin";
}

void Write(const std::string& file, const std::vector<uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Read(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Usage() {
  std::fprintf(stderr,
               "usage: train_faces <data folder> <models folder> [--state <folder>] "
               "[--threads <n>] [--seed <n>] [--quick] [--measure] [--only <model>] "
               "[--noise <grey levels>] [--no-blur] [--recall <a>,<b>,<c>,<d>] "
               "[--pool <features>] [--mine <windows>] [--samples <faces>,<negatives>] [--refine "
               "<steps>] [--tilt <degrees>]\n");
  return 2;
}

// What the command line asks for.
struct Options {
  std::string dataFolder;
  std::string modelFolder;
  TrainSettings settings;
  bool measureOnly = false;
  std::string only;  // One parent model, by name.
};

bool Parse(int argc, char** argv, Options& options) {
  if (argc < 3) return false;
  options.dataFolder = argv[1];
  options.modelFolder = argv[2];
  TrainSettings& settings = options.settings;
  for (int a = 3; a < argc; ++a) {
    const bool more = a + 1 < argc;
    if (!std::strcmp(argv[a], "--state") && more) {
      settings.stateFolder = argv[++a];
    } else if (!std::strcmp(argv[a], "--threads") && more) {
      settings.threads = std::max(1, std::atoi(argv[++a]));
    } else if (!std::strcmp(argv[a], "--seed") && more) {
      settings.seed = std::strtoull(argv[++a], nullptr, 10);
    } else if (!std::strcmp(argv[a], "--quick")) {
      settings.positives = settings.negatives = 1500;
      settings.thresholdPositives = 800;
      settings.pool = 600;
      settings.mineWindows = 20'000'000;
    } else if (!std::strcmp(argv[a], "--recall") && more) {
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
      settings.mineWindows = std::max<int64_t>(1, std::atoll(argv[++a]));
    } else if (!std::strcmp(argv[a], "--noise") && more) {
      settings.noise = std::atof(argv[++a]);
    } else if (!std::strcmp(argv[a], "--no-blur")) {
      settings.blur = false;
    } else if (!std::strcmp(argv[a], "--only") && more) {
      options.only = argv[++a];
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
  constexpr bool kPixel = std::is_same_v<Stage, FacePixelStageModel>;
  std::vector<Stage> stages;
  if constexpr (kPixel) {
    stages = TrainPixelCascade(data, job, options.settings);
  } else {
    stages = TrainRectCascade(data, job, options.settings);
  }
  const auto encode = [&](bool mirrored) {
    if constexpr (kPixel) {
      return FacePixelTable_Encode(job.id, stages, mirrored);
    } else {
      return FaceRectTable_Encode(job.id, stages, mirrored);
    }
  };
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
  if (parent.child != parent.model) Write(FileOf(options.modelFolder, parent.child), encode(true));
  Write(FileOf(options.modelFolder, parent.model), table);
  return table;
}

// Trains (or only reads) one parent model and logs its held-out figures.
void RunParent(const FaceData& data, const Parent& parent, const Options& options) {
  const TrainSettings& settings = options.settings;
  const std::span<const int32_t> sizes = FaceModel_StageSizes(parent.model);
  CascadeJob job{FaceModel_Name(parent.model),
                 static_cast<uint32_t>(parent.model) + 1,
                 parent.pose,
                 {sizes.begin(), sizes.end()},
                 {}};
  const bool pixel = !FaceModel_IsRect(parent.model);
  if (!pixel) {
    // The scanning cascade of the same pose, trained first, finds part of the negatives.
    for (const Parent& scan : kParents) {
      if (scan.pose == parent.pose && !FaceModel_IsRect(scan.model)) {
        job.scanTable = Read(FileOf(options.modelFolder, scan.model));
      }
    }
  }
  const std::vector<uint8_t> table =
      options.measureOnly ? Read(FileOf(options.modelFolder, parent.model))
      : pixel             ? TrainAndWrite<FacePixelStageModel>(data, job, parent, options)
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
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) return Usage();
  const auto start = std::chrono::steady_clock::now();
  options.settings.log = [start](const std::string& line) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[%7.1f s] %s\n", seconds, line.c_str());
    std::fflush(stdout);
  };

  FaceData data;
  try {
    data = LoadFaceData(options.dataFolder);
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
