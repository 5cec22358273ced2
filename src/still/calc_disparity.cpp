/*
 * Turns two pictures of one shot into the engine's depth map. ImageEngine_CalcDisparity checks the
 * input, then a Shot runs preparation, matching, refinement and face repair in a fixed order,
 * handing planes on through the engine's workspace. From preparation to face repair everything is
 * turned by the job's degree; TurnBack undoes that at the end. Stages write into the engine's
 * depth as they go, so any failure after the mode check ends in LeaveZeroMap, which wipes partial
 * results.
 */
#include "still/calc_disparity.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "base/stages.h"
#include "disparity/matching/match_stage.h"
#include "disparity/prepare/faces.h"
#include "disparity/prepare/guide.h"
#include "disparity/prepare/rect_warp.h"
#include "disparity/refine/confidence.h"
#include "disparity/refine/face_repair.h"
#include "disparity/refine/refine.h"
#include "image/image_record.h"
#include "image/kernels/tone_curve.h"
#include "parallel/thread.h"

namespace nimbrel::still {
namespace {

using namespace disparity;

float LongerSide(Size size) { return static_cast<float>(size.longerSide()); }

// One picture handed in as both cameras, or two copies of it: they hold no parallax, whatever the
// two lenses' undistortion makes of them.
bool SameLuma(const ImageRecord& main, const ImageRecord& aux) {
  const ConstView8 a = image::LumaOf(main), b = image::LumaOf(aux);
  if (a.size() != b.size()) return false;
  // Real pairs differ early, so the comparison normally stops after a few pixels; only identical
  // pictures are read to the end.
  for (int y = 0; y < a.height; ++y) {
    if (!std::ranges::equal(a.row(y), b.row(y))) return false;
  }
  return true;
}

// One shot on its way through the stages.
class Shot {
 public:
  // The engine and the job are held by reference and must outlive the Shot. Working sizes are
  // derived here, so the pictures must have passed ImageEngine_CheckShot before.
  Shot(ImageEngine& engine, const ImageRecord& main, const ImageRecord& aux,
       const DisparityJob& job)
      : engine_(engine),
        work_(engine.work),
        depth_(engine.depth),
        pool_(engine.pools.main.get()),
        main_(image::WithPackedPitches(main)),
        aux_(image::WithPackedPitches(aux)),
        job_(job),
        sizes_(ImageEngine_RectifySizes(engine, image::SizeOf(main), image::SizeOf(aux))),
        calibrated_(engine.cameras.calibrationValues.has_value()) {}

  Size workingSize() const { return sizes_.map; }

  // Must succeed before Measure, whose PreparePair and LeaveRectifiedGeometry read the tables.
  // Without a calibration there is nothing to do. Tables are reused only where preparedSizes was
  // recorded outside this method and matches; those built here are built again for the next shot.
  Status EnsureTables() {
    if (!calibrated_ || engine_.cameras.preparedSizes == sizes_) return Status::kOk;
    const Status status = ImageEngine_PrepareRectify(engine_, sizes_.main, sizes_.aux);
    engine_.cameras.preparedSizes.reset();  // These serve this shot only.
    return status;
  }

  // The guide comes first because the solver is built from it, on a second thread while this one
  // prepares and matches the pair. Until the join, nothing here may change work_.guide or touch
  // `solver`.
  Status Measure() {
    const int degree = job_.degree;
    // Angles are not wrapped: -90 and 450 are refused as well.
    if (degree != 0 && degree != 90 && degree != 180 && degree != 270) return Status::kUnsupported;
    if (SameLuma(main_, aux_)) return Status::kBadState;
    BeginStage("preparation");
    NIMBREL_RETURN_IF_ERROR(PrepareGuide(pool_, main_, sizes_.map, degree, work_.guide));

    SolverPtr solver;
    const auto buildSolver = [&] {
      solver = Disparity_AuxThread(engine_.pools.solver.get(), work_.guide);
    };
    // Declared after `solver` and `buildSolver`, so that on an early return the thread object is
    // destroyed before what it uses.
    Thread solverThread = ImageThread_Start(buildSolver);
    NIMBREL_RETURN_IF_ERROR(PreparePair());
    BringFacesUpright();
    NIMBREL_RETURN_IF_ERROR(Match());
    BeginStage("way back, solver set-up");
    // The guide was made from the main picture without the rectifying tables, so disparity and
    // confidence have to return to that geometry before Refine combines them with it.
    if (calibrated_) LeaveRectifiedGeometry();
    if (WantsFallOff()) Confidence_FallOff(work_.raw.confidence);
    // Without a running thread the solver is built on this one. The join must stay ahead of
    // Refine, which reads the pointer that the thread writes.
    if (!solverThread.running()) buildSolver();
    ImageThread_Join(solverThread);

    BeginStage("solver");
    NIMBREL_RETURN_IF_ERROR(Refine(solver.get()));
    BeginStage("face repair");
    RepairFaces();
    TurnBack();
    return Status::kOk;
  }

 private:
  // The two lumas at the working size: rectified if possible, of like brightness, and upright.
  Status PreparePair() {
    if (calibrated_) {
      const geometry::RectifyMapPair& tables = engine_.cameras.rectifyMaps.forward;
      work_.left.Resize(sizes_.map);
      work_.right.Resize(sizes_.map);
      RectWarp_Plane(pool_, image::LumaOf(main_), work_.left, tables.main);
      RectWarp_Plane(pool_, image::LumaOf(aux_), work_.right, tables.aux);
    } else {
      NIMBREL_RETURN_IF_ERROR(ScaleLuma(pool_, image::LumaOf(main_), sizes_.map, work_.left));
      NIMBREL_RETURN_IF_ERROR(ScaleLuma(pool_, image::LumaOf(aux_), sizes_.map, work_.right));
    }
    image::ToneCurve_Fit(work_.left, work_.right);
    // Turning comes last because the tables and sizes_.map describe the unturned picture. A
    // quarter turn makes 640 x 480 into 480 x 640, which is why later steps take their size from
    // work_.left.
    TurnInPlace(work_.left, job_.degree, work_.spare);
    TurnInPlace(work_.right, job_.degree, work_.spare);
    return Status::kOk;
  }

  // Scaling precedes the turn, since the turn is given the size of the map. A main picture of 3000
  // rows and a map of 600 give a factor of 0.2, used for both axes. No later step here scales the
  // faces back, so they end up in pixels of the map.
  void BringFacesUpright() {
    depth_.faces = job_.faces;
    FaceList_Scale(depth_.faces,
                   static_cast<float>(sizes_.map.height) / static_cast<float>(sizes_.main.height));
    FaceList_Rotate(depth_.faces, sizes_.map, job_.degree);
  }

  // In pixels of the main picture.
  float FocalLength() const {
    if (calibrated_) {
      const auto camera = geometry::RectifyCalibOf(engine_.cameras.rectifiedValues).main;
      return (camera.fx + camera.fy) * 0.5f;
    }
    // Half the longer side over the tangent of half the angle: 60 degrees across 4000 pixels give
    // 4000 / (2 x 0.577), about 3464. The field of view is therefore the one along the longer
    // side.
    const float halfAngle = job_.fieldOfView * std::numbers::pi_v<float> / 180 * 0.5f;
    return LongerSide(sizes_.main) / (2 * std::tan(halfAngle));
  }

  Status Match() {
    const Size size = work_.left.size();
    work_.raw.Resize(size);
    work_.unfilled.Resize(size);
    // Brings the focal length to the scale of the matched planes: 3464 at 4000 pixels becomes
    // about 554 at 640. Comparing longer sides makes the ratio independent of a quarter turn.
    const float focal = FocalLength() * LongerSide(size) / LongerSide(sizes_.main);
    BlockMatchSummary summary;
    NIMBREL_RETURN_IF_ERROR(Disparity_MatchStage(
        {engine_.pools.selfCalibration.get(), pool_}, {work_.left, work_.right, focal},
        depth_.faces, {work_.raw.disparity, work_.raw.confidence, work_.unfilled}, summary,
        work_.match));
    depth_.matchResultA = summary.shift;
    depth_.matchResultB = summary.numDisparities;
    return Status::kOk;
  }

  // The swap moves the matches aside without copying and frees work_.raw for the result, so the
  // following stages read work_.raw with or without a calibration.
  void LeaveRectifiedGeometry() {
    std::swap(work_.raw, work_.rectified);
    Unrectify(pool_, work_.rectified, job_.degree, engine_.cameras.rectifyMaps, work_.raw);
  }

  // Without the face size test the setting alone decides. With it, the faces are compared with the
  // size of the turned planes, so this has to run between BringFacesUpright and TurnBack.
  bool WantsFallOff() const {
    const DepthSettings& settings = engine_.depthSettings;
    return settings.attenuateConfidence &&
           (!settings.faceSizeTest || HasOnlySmallFaces(depth_.faces, work_.left.size()));
  }

  Status Refine(const BilateralSolver* solver) {
    // The matched disparity becomes the engine's map and is refined in place, while the previous
    // map's plane goes to the workspace for reuse.
    std::swap(depth_.map, work_.raw.disparity);
    NIMBREL_RETURN_IF_ERROR(
        Disparity_Refine(pool_, solver, work_.guide.colour, work_.raw.confidence, depth_.map));
    // The range has to be measured before RepairFaces, which passes it on in its guide.
    depth_.MeasureRange();
    return Status::kOk;
  }

  void RepairFaces() {
    // Without a calibration the colours are judged on the luma that the matcher saw.
    const ConstView8 luma = calibrated_ ? work_.guide.luma : work_.left;
    const RepairGuide guide = {
        {luma, work_.guide.chroma}, work_.unfilled, {depth_.minDisparity, depth_.maxDisparity}};
    Disparity_RepairFaces(pool_, guide, depth_.faces, depth_.map);
  }

  // A turn of 90 is undone by 270, and the remainder keeps 0 at 0 instead of 360. The faces go
  // first because they need the size the map has before it is turned.
  void TurnBack() {
    const int degree = (360 - job_.degree) % 360;
    FaceList_Rotate(depth_.faces, depth_.map.size(), degree);
    TurnInPlace(depth_.map, degree, work_.spare);
  }

  ImageEngine& engine_;
  DepthWorkspace& work_;
  DepthMap& depth_;
  ParallelEngine* const pool_;
  const ImageRecord main_;
  const ImageRecord aux_;
  const DisparityJob& job_;
  const geometry::RectifySizes sizes_;
  const bool calibrated_;
};

// Nothing of an earlier shot or of this one's stages may show. Lack of memory leaves no map at all.
void LeaveZeroMap(DepthMap& depth, Size size) {
  // The reset also clears `computed`, so that is set again afterwards. If the zero plane cannot be
  // allocated, the empty map stays; that status is dropped because the caller reports the failure
  // that led here.
  depth = {};
  depth.computed = true;
  static_cast<void>(CatchAll([&] {
    depth.map = Plane8::Filled(size, 0);
    return Status::kOk;
  }));
}

}  // namespace

Status ImageEngine_CheckShot(const ImageEngine& engine, const ImageRecord& main,
                             const ImageRecord& aux, const DisparityJob& job) {
  if (engine.mode != EngineMode::kMeasure) return Status::kBadState;
  const auto wellFormed = [](const ImageRecord& picture) {
    return image::CheckImage(image::WithPackedPitches(picture)) == Status::kOk;
  };
  // One format test covers both pictures, as the second must match the first. The field of view is
  // required even where a calibration makes it unused, and a NaN fails the comparison too.
  const bool usable = image::IsSemiPlanar420(main.format) && aux.format == main.format &&
                      wellFormed(main) && wellFormed(aux) && job.fieldOfView > 0 &&
                      !WorkingSize(image::SizeOf(main), engine.depthSettings.workingSize).empty();
  return usable ? Status::kOk : Status::kInvalidArgument;
}

Status ImageEngine_CalcDisparity(ImageEngine& engine, const ImageRecord& main,
                                 const ImageRecord& aux, const DisparityJob& job) {
  // Repeats the first test of ImageEngine_CheckShot on purpose: a refusal inside the block below
  // would reach LeaveZeroMap and wipe the depth that an engine which only renders must keep.
  if (engine.mode != EngineMode::kMeasure) return Status::kBadState;
  engine.depth.computed = true;
  engine.renderContext.reset();
  Size sizeAfterFailure;
  const Status status = CatchAll([&] {
    NIMBREL_RETURN_IF_ERROR(ImageEngine_CheckShot(engine, main, aux, job));
    Shot shot(engine, main, aux, job);
    NIMBREL_RETURN_IF_ERROR(shot.EnsureTables());
    // Set only once the input and the tables have proved usable. A failure before this point
    // leaves an empty map, a later one a map of zeros at the working size.
    sizeAfterFailure = shot.workingSize();
    return shot.Measure();
  });
  if (status != Status::kOk) LeaveZeroMap(engine.depth, sizeAfterFailure);
  return status;
}

}  // namespace nimbrel::still
