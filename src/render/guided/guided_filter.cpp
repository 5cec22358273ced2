/*
 * Fits the input as a linear function of the guide in every window, averages the fits and applies
 * them to the full-size guide. Create builds a pipeline that holds the guide's means and its
 * inverted covariance; Filter then runs the input's channels through shared scratch planes one by
 * one. Because of these planes, two Filter calls on one context must not overlap. The fit may live
 * on a coarser grid, in which case its averaged coefficients are enlarged before use.
 */
#include "render/guided/guided_filter.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "image/image_record.h"
#include "render/guided/box_mean.h"
#include "render/guided/grid_scaler.h"
#include "render/guided/plane_algebra.h"

namespace nimbrel::render {
namespace {

// Such a window has 65535 * 65535 pixels, and its sum of 16-bit products still fits 64 bits.
constexpr int kMaxRadius = 32767;

template <typename T>
std::vector<Plane<T>> MakePlanes(int count, Size size) {
  std::vector<Plane<T>> planes(count);
  for (Plane<T>& plane : planes) plane.Resize(size);
  return planes;
}

// The filter for one guide: output = mean(slopes) . guide + mean(offset), fitted on the working
// grid. The full-resolution mode is the case in which that grid is the guide's own.
class Pipeline {
 public:
  // What counts is whether the grids differ, so the subsampled mode with step 1 runs like the full
  // one, and the planes for the coarse grid stay empty. Members are initialised in the order of
  // their declaration: subsampled_ has to stay ahead of the planes that depend on it.
  Pipeline(Size full, Size working, int radius, int guideChannels, int inputChannels)
      : full_(full),
        radius_(radius),
        guideChannels_(guideChannels),
        subsampled_(working != full),
        guide_(MakePlanes<uint8_t>(guideChannels, full)),
        coarseGuide_(MakePlanes<uint8_t>(subsampled_ ? guideChannels : 0, working)),
        guideMeans_(MakePlanes<float>(guideChannels, working)),
        inverse_(MakePlanes<float>(GuidedFilter_PairCount(guideChannels), working)),
        input_(MakePlanes<uint8_t>(inputChannels, full)),
        coarseInput_(subsampled_ ? working : Size{}),
        product_(working),
        covariances_(MakePlanes<float>(guideChannels, working)),
        slopes_(MakePlanes<float>(guideChannels, working)),
        offset_(working),
        coarseMean_(subsampled_ ? working : Size{}),
        slopeMean_(full),
        output_(full) {}

  Status SetGuide(ParallelEngine* pool, const ImageRecord& guide, float eps) {
    GuidedFilter_ImportPlanes(pool, guide, guide_);
    if (subsampled_) {
      NIMBREL_RETURN_IF_ERROR(GuidedFilter_BuildDownTable(full_, product_.size(), scale_));
      GuidedFilter_BuildUpTable(product_.size(), full_, scale_);
      for (int g = 0; g < guideChannels_; ++g) {
        GuidedFilter_Downsample(pool, guide_[g], coarseGuide_[g], scale_);
      }
    }
    InvertGuideCovariance(pool, eps);
    return Status::kOk;
  }

  bool Takes(Size size, int channels) const {
    return size == full_ && channels == std::ssize(input_);
  }

  void Filter(ParallelEngine* pool, const ImageRecord& src, const ImageRecord& dst) {
    GuidedFilter_ImportPlanes(pool, src, input_);
    // The channel's plane is the input of Fit and then receives the result. ApplyFit can overwrite
    // it because it works from slopes_, offset_ and the guide alone.
    for (Plane8& channel : input_) {
      if (subsampled_) GuidedFilter_Downsample(pool, channel, coarseInput_, scale_);
      Fit(pool, subsampled_ ? coarseInput_ : channel);
      ApplyFit(pool, channel);
    }
    // `dst` is first written here, when the results are complete, which is why it may be the same
    // picture as `src`.
    GuidedFilter_ExportPlanes(pool, input_, dst);
  }

 private:
  const Plane8& WorkingGuide(int g) const { return subsampled_ ? coarseGuide_[g] : guide_[g]; }

  void MeanOfProduct(ParallelEngine* pool, const Plane8& a, const Plane8& b, FloatPlane& mean) {
    GuidedFilter_ProductU8(pool, a, b, product_);
    GuidedFilter_BoxMeanU16(pool, product_, mean, radius_);
  }

  void InvertGuideCovariance(ParallelEngine* pool, float eps) {
    for (int j = 0; j < guideChannels_; ++j) {
      // The covariances below need the means of channels i and j. As i never exceeds j, both are
      // ready by then.
      GuidedFilter_BoxMeanU8(pool, WorkingGuide(j), guideMeans_[j], radius_);
      for (int i = 0; i <= j; ++i) {
        FloatPlane& moment = inverse_[GuidedFilter_PairIndex(i, j, guideChannels_)];
        MeanOfProduct(pool, WorkingGuide(i), WorkingGuide(j), moment);
        if (i == j) {
          GuidedFilter_VariancePlusEps(pool, guideMeans_[i], eps, moment);
        } else {
          GuidedFilter_Covariance(pool, guideMeans_[i], guideMeans_[j], moment);
        }
      }
    }
    GuidedFilter_Invert(pool, inverse_);
  }

  // The least-squares slopes and offset of every window.
  void Fit(ParallelEngine* pool, const Plane8& input) {
    // offset_ holds the input's mean until CoefB turns it into the offset, so the covariances have
    // to be taken before that.
    FloatPlane& inputMean = offset_;
    GuidedFilter_BoxMeanU8(pool, input, inputMean, radius_);
    for (int g = 0; g < guideChannels_; ++g) {
      MeanOfProduct(pool, input, WorkingGuide(g), covariances_[g]);
      GuidedFilter_Covariance(pool, inputMean, guideMeans_[g], covariances_[g]);
    }
    // With one guide channel the slope is covariance / (variance + eps). Where the input equals
    // the guide and the variance is 650.25, the default eps gives a slope of 0.5. In a flat window
    // the slope is 0 and the offset is the input's mean.
    GuidedFilter_CoefA(pool, covariances_, inverse_, slopes_);
    GuidedFilter_CoefB(pool, slopes_, guideMeans_, offset_);
  }

  void MeanOnFullGrid(ParallelEngine* pool, const FloatPlane& coefficient, FloatPlane& mean) {
    // A pixel can lie in many windows, so their coefficients are averaged. Enlarging these rather
    // than a finished output lets the full guide supply the fine edges.
    GuidedFilter_BoxMeanF32(pool, coefficient, subsampled_ ? coarseMean_ : mean, radius_);
    if (subsampled_) GuidedFilter_Upsample(pool, coarseMean_, mean, scale_);
  }

  void ApplyFit(ParallelEngine* pool, Plane8& result) {
    // output_ starts as the mean offset, to which each guide channel adds its share.
    MeanOnFullGrid(pool, offset_, output_);
    for (int g = 0; g < guideChannels_; ++g) {
      MeanOnFullGrid(pool, slopes_[g], slopeMean_);
      GuidedFilter_Output(pool, slopeMean_, guide_[g], output_);
    }
    GuidedFilter_StoreGray(pool, output_, result);
  }

  Size full_;
  int radius_;  // On the working grid, where it may be 0.
  int guideChannels_;
  bool subsampled_;
  GuidedFilterScaleTable scale_;

  // What is known of the guide.
  std::vector<Plane8> guide_;
  std::vector<Plane8> coarseGuide_;
  std::vector<FloatPlane> guideMeans_;
  std::vector<FloatPlane> inverse_;  // Of the channels' covariance, with eps on its diagonal.

  // Scratch. The input's channels go through it one after the other.
  std::vector<Plane8> input_;
  Plane8 coarseInput_;
  Plane<uint16_t> product_;
  std::vector<FloatPlane> covariances_;
  std::vector<FloatPlane> slopes_;
  FloatPlane offset_;
  FloatPlane coarseMean_;
  FloatPlane slopeMean_;
  FloatPlane output_;
};

// 0 for a format that the filter does not take.
int ChannelsOf(const ImageRecord& image) {
  if (image.format == TD_COLOR_FMT_GRAY) return 1;
  return image.format == TD_COLOR_FMT_BGR24 ? 3 : 0;
}

Status RunAndReport(const char* call, FunctionRef<Status()> work) {
  const Status status = CatchAll(work);
  if (status == Status::kOk) {
    std::printf(".......... %s Finished ..........\n", call);
  } else {
    std::printf(".......... %s Failed, ErrorCode(%ld) ..........\n", call,
                static_cast<long>(status));
  }
  return status;
}

}  // namespace

struct ZebGuidedFilterCtx : OnPlatformHeap {
  GuidedFilterMode mode = GuidedFilterMode::kFull;
  std::optional<Pipeline> pipeline;  // Only after a Create that succeeded.
};

Status ZebGuidedFilter_Init(GuidedFilterPtr& out, GuidedFilterMode mode) {
  if (mode != GuidedFilterMode::kFull && mode != GuidedFilterMode::kSubsampled) {
    return Status::kInvalidArgument;
  }
  return CatchAll([&] {
    // If the allocation throws, `out` keeps its old handle. Otherwise that handle is released
    // here, and its Uninit message is printed before the one below.
    out.reset(new ZebGuidedFilterCtx);
    out->mode = mode;
    std::puts("========== ZebGuidedFilter_Init   Finished ==========");
    return Status::kOk;
  });
}

void ZebGuidedFilter_Uninit(ZebGuidedFilterCtx* ctx) noexcept {
  if (ctx == nullptr) return;
  delete ctx;
  std::puts("========== ZebGuidedFilter_Uninit Finished ==========");
}

Status ZebGuidedFilter_Create(ParallelEngine* pool, ZebGuidedFilterCtx& ctx,
                              const ImageRecord& guide, const ZebGuidedFilterParam& param,
                              int channels) {
  // Comes before the checks, so that no failure leaves a filter for the previous guide, and before
  // the new planes are allocated, so that the old ones do not add to the peak.
  ctx.pipeline.reset();
  if (channels < 1) return Status::kInvalidArgument;
  if (ChannelsOf(guide) == 0 || (channels != 1 && channels != 3)) return Status::kUnsupported;
  NIMBREL_RETURN_IF_ERROR(image::CheckImage(guide));
  // In this form the test also refuses an eps that is not a number.
  if (!(param.eps > 0) || param.radius < 1 || param.radius > kMaxRadius) {
    return Status::kInvalidArgument;
  }
  return RunAndReport("ZebGuidedFilter_Create", [&] {
    const Size size = image::SizeOf(guide);
    const int step = ctx.mode == GuidedFilterMode::kSubsampled ? param.subsample : 1;
    if (step < 1 || (size / step).empty()) return Status::kInvalidArgument;
    // The radius shrinks with the grid: radius 5 and step 4 give 1, a window of 3 coarse pixels or
    // about 12 guide pixels. A radius below the step gives 0. Windows of one pixel have no
    // variance, so the slopes are 0 and the output is the coarse input enlarged.
    Pipeline pipeline(size, size / step, param.radius / step, ChannelsOf(guide), channels);
    NIMBREL_RETURN_IF_ERROR(pipeline.SetGuide(pool, guide, param.eps));
    // Stored after SetGuide has succeeded, so Filter finds a complete pipeline or none.
    ctx.pipeline = std::move(pipeline);
    return Status::kOk;
  });
}

Status ZebGuidedFilter_Filter(ParallelEngine* pool, ZebGuidedFilterCtx& ctx, const ImageRecord& src,
                              const ImageRecord& dst) {
  if (ChannelsOf(src) == 0 && ChannelsOf(dst) == 0) return Status::kUnsupported;
  // When just one of the two formats is supported they differ and are refused here. Past this test
  // both are GRAY or both are BGR24.
  if (src.format != dst.format || image::SizeOf(src) != image::SizeOf(dst) ||
      src.pitch[0] != dst.pitch[0]) {
    return Status::kInvalidArgument;
  }
  NIMBREL_RETURN_IF_ERROR(image::CheckImage(src));
  NIMBREL_RETURN_IF_ERROR(image::CheckImage(dst));
  return RunAndReport("ZebGuidedFilter_Filter", [&] {
    if (!ctx.pipeline || !ctx.pipeline->Takes(image::SizeOf(src), ChannelsOf(src))) {
      return Status::kInvalidArgument;
    }
    ctx.pipeline->Filter(pool, src, dst);
    return Status::kOk;
  });
}

}  // namespace nimbrel::render
