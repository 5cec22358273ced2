#include "data.h"

#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include <opencv2/imgproc.hpp>

#include "face/cascade/table_format.h"

namespace nimbrel::face::train {
namespace {

// Face sheets are grids of square cells, numbered row by row; a full row is 32 * 64 = 2048 pixels
// wide.
constexpr int kCell = 64;
constexpr int kCellsPerRow = 32;

std::vector<std::string> PicturesIn(const std::filesystem::path& folder) {
  if (!std::filesystem::is_directory(folder)) {
    throw std::runtime_error("no folder " + folder.string());
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".png") files.push_back(entry.path().string());
  }
  // Directory order is unspecified, and the order of files decides the order of crops and the
  // numbers of sources. Sorting makes both repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

cv::Mat ReadGrey(const std::string& file) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load(file.c_str(), &width, &height, &channels, 1);
  if (!pixels) throw std::runtime_error("cannot read " + file);
  // The Mat only wraps the decoder's buffer, so the pixels must be cloned before that buffer is
  // freed.
  cv::Mat grey = cv::Mat(height, width, CV_8U, pixels).clone();
  stbi_image_free(pixels);
  return grey;
}

// The same split on every machine: by name and place, not by order of reading.
uint32_t Hash(const std::string& name, int index) {
  // FNV-1a over the file name without its folder, then the cell index. Moving the data keeps the
  // split, while renaming a sheet or moving a cell within it can change it. The closing shifts and
  // multiply carry high bits down into the low ones.
  uint32_t h = 2166136261u;
  for (char c : std::filesystem::path(name).filename().string()) h = (h ^ uint8_t(c)) * 16777619u;
  h = (h ^ static_cast<uint32_t>(index)) * 16777619u;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  return h;
}

Split FaceSplit(uint32_t hash) {
  // Of 20 buckets, 0 and 1 are for testing, 2 is for thresholds and the other 17 are for training:
  // 10, 5 and 85 %.
  const uint32_t bucket = hash % 20;
  return bucket < 2 ? kTest : (bucket == 2 ? kThreshold : kTrain);
}

std::string SourceOf(const std::string& file) {
  const std::string name = std::filesystem::path(file).filename().string();
  // "abc_01.png" gives "abc". A name without an underscore is returned whole, extension included.
  return name.substr(0, name.find('_'));
}

int IndexOf(std::vector<std::string>& names, const std::string& name) {
  const auto at = std::find(names.begin(), names.end(), name);
  if (at != names.end()) return static_cast<int>(at - names.begin());
  // New names are only appended, so indices handed out earlier stay valid.
  names.push_back(name);
  return static_cast<int>(names.size()) - 1;
}

// Labels by sheet, row and column, from every manifest in the folder.
using Labels = std::map<std::tuple<std::string, int, int>, FaceInfo>;

Labels ReadManifests(const std::filesystem::path& folder) {
  Labels labels;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // 13 is the length of the suffix.
    if (name.size() < 13 || name.substr(name.size() - 13) != "_manifest.csv") continue;
    std::ifstream in(entry.path());
    std::string line;
    std::getline(in, line);  // The header.
    while (std::getline(in, line)) {
      std::vector<std::string> fields;
      std::stringstream row(line);
      for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
      // Columns 0 to 2 form the key and 4 to 6 the label, so a shorter row is skipped. Commas
      // always split, even inside quotes, and text that is no number reads as 0.
      if (fields.size() < 7) continue;
      FaceInfo info;
      info.age = std::atoi(fields[4].c_str());
      info.gender = std::atoi(fields[5].c_str());
      info.race = std::atoi(fields[6].c_str());
      labels[{fields[0], std::atoi(fields[1].c_str()), std::atoi(fields[2].c_str())}] = info;
    }
  }
  return labels;
}

void LoadSheets(const std::filesystem::path& folder, const std::set<std::string>& chipSources,
                const Labels& labels, FaceData& data, std::array<std::vector<cv::Mat>, 3>& out,
                std::array<std::vector<FaceInfo>, 3>& infoOut) {
  for (const std::string& file : PicturesIn(folder)) {
    const cv::Mat sheet = ReadGrey(file);
    const std::string source = SourceOf(file);
    const std::string sheetName = std::filesystem::path(file).filename().string();
    // An incomplete row at the bottom is dropped: a sheet 200 pixels high has 3 rows, so 96 cells.
    const int cells = kCellsPerRow * (sheet.rows / kCell);
    for (int c = 0; c < cells; ++c) {
      const cv::Rect cell(kCell * (c % kCellsPerRow), kCell * (c / kCellsPerRow), kCell, kCell);
      // On a narrower sheet the missing columns are skipped but still counted, so a cell's number,
      // and with it the label and split, does not depend on the sheet's width.
      if (cell.x + kCell > sheet.cols) continue;
      const auto label = labels.find({sheetName, c / kCellsPerRow, c % kCellsPerRow});
      FaceInfo info = label != labels.end() ? label->second : FaceInfo{};
      info.source = IndexOf(data.faceSources, source);
      info.chip = chipSources.count(source) != 0;
      // Sheets of the same name in two folders put equal cell numbers into the same split.
      const Split split = FaceSplit(Hash(file, c));
      // A plain sub-rectangle would share the sheet's memory and keep the whole sheet alive.
      out[split].push_back(sheet(cell).clone());
      infoOut[split].push_back(info);
    }
  }
}

}  // namespace

FaceData LoadFaceData(const std::string& folder, const std::set<std::string>& chipSources) {
  const std::filesystem::path root(folder);
  FaceData data;
  const Labels labels = ReadManifests(root);
  LoadSheets(root / "frontal", chipSources, labels, data, data.frontal, data.frontalInfo);
  LoadSheets(root / "turned", chipSources, labels, data, data.turned, data.turnedInfo);
  for (const std::string& file : PicturesIn(root / "background")) {
    // One bucket in ten is for testing and the rest for training; backgrounds have no threshold
    // split.
    const Split split = Hash(file, 0) % 10 == 0 ? kTest : kTrain;
    data.backgrounds[split].push_back(ReadGrey(file));
    data.backgroundSource[split].push_back(IndexOf(data.backgroundSources, SourceOf(file)));
  }
  return data;
}

FaceData SyntheticFaceData(uint64_t seed, int faces, int backgrounds) {
  FaceRandom random(seed);
  auto uniform = [&random](double a, double b) { return a + (b - a) * random.Uniform(); };
  FaceData data;
  for (int n = 0; n < faces; ++n) {
    for (int turned = 0; turned < 2; ++turned) {
      cv::Mat crop(kCell, kCell, CV_8U);
      cv::randu(crop, 30, 90);
      // A turned face moves its features further than its head: the head's centre goes from 32 to
      // 30, the eyes from 24 and 40 to 19 and 34, and the mouth from 32 to 27.
      const double shift = turned ? -5 : 0;
      const int skin = static_cast<int>(uniform(150, 220));
      cv::ellipse(crop, {32 + static_cast<int>(shift / 2), 33}, {17, 21}, 0, 0, 360, skin, -1);
      const int dark = static_cast<int>(uniform(20, 60));
      for (double ex : {24.0 + shift, 40.0 + shift * 1.2}) {
        cv::ellipse(crop, {static_cast<int>(ex), 25}, {4, 2}, 0, 0, 360, dark, -1);
      }
      cv::ellipse(crop, {32 + static_cast<int>(shift), 42}, {6, 2}, 0, 0, 360, dark + 20, -1);
      cv::GaussianBlur(crop, crop, {3, 3}, 0.8);
      auto& set = turned ? data.turned : data.frontal;
      auto& info = turned ? data.turnedInfo : data.frontalInfo;
      // Both views of face n land in the same split. It takes at least three faces to leave none
      // of the splits empty.
      const Split split = n % 10 == 0 ? kTest : (n % 10 == 1 ? kThreshold : kTrain);
      set[split].push_back(crop);
      info[split].push_back({});
    }
  }
  for (int n = 0; n < backgrounds; ++n) {
    cv::Mat picture(100 + random.Below(60), 120 + random.Below(80), CV_8U);
    cv::randu(picture, 0, 256);
    // With a kernel size of zero, OpenCV derives the size from the sigma.
    cv::GaussianBlur(picture, picture, {0, 0}, uniform(0.5, 3));
    // Six lines and six filled rectangles by turns put hard edges over the blurred noise.
    for (int r = 0; r < 12; ++r) {
      const cv::Point a(random.Below(picture.cols), random.Below(picture.rows));
      const cv::Point b(random.Below(picture.cols), random.Below(picture.rows));
      if (r % 2) {
        cv::rectangle(picture, a, b, random.Below(256), -1);
      } else {
        cv::line(picture, a, b, random.Below(256), 1 + random.Below(4));
      }
    }
    // Picture 0 goes to testing, so training needs at least two backgrounds.
    const Split split = n % 10 == 0 ? kTest : kTrain;
    data.backgrounds[split].push_back(picture);
    data.backgroundSource[split].push_back(0);
  }
  // Source 0, noted for each background above, refers to this single name.
  data.faceSources = data.backgroundSources = {"drawn"};
  return data;
}

}  // namespace nimbrel::face::train
