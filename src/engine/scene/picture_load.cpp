// LoadPicture: the file checks in order, each with the message the user sees.
#include <fmt/format.h>
#include <filesystem>
#include <system_error>

#include "engine/core/file.hpp"
#include "engine/img/image_file.hpp"
#include "engine/img/resample.hpp"
#include "engine/scene/picture.hpp"

namespace kivra::scene {

Result<std::shared_ptr<const PictureAsset>> LoadPicture(const std::string& path) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(toPath(path), ec);
  if (ec) return fail(fmt::format("{}: {}", path, ec.message()));
  if (size > static_cast<std::uintmax_t>(MaxPictureFileBytes)) return fail("ไฟล์รูปใหญ่เกิน 32 MB");
  // A pipe or device reports no size: at most one byte over the limit is read.
  auto data = ReadFileUpTo(path, static_cast<std::size_t>(MaxPictureFileBytes) + 1);
  if (!data) return fail(data.error());
  // The file may have grown since its size was read.
  if (data->size() > static_cast<std::size_t>(MaxPictureFileBytes)) return fail("ไฟล์รูปใหญ่เกิน 32 MB");
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data->data()), data->size());

  auto info = img::ProbeImage(bytes);
  if (!info) return fail("เลือกไฟล์ PNG, JPG หรือ WEBP");
  if (static_cast<std::int64_t>(info->W) * info->H > MaxPicturePixels) return fail("รูปใหญ่เกิน 24 ล้านพิกเซล");
  auto decoded = img::DecodeImage(bytes, MaxPicturePixels);
  if (!decoded) return fail("เปิดรูปนี้ไม่ได้");

  img::Layer image = img::ToLayer(*decoded);
  if (info->Format == "jpeg") image = orient(image, jpegOrientation(bytes));
  int longer = std::max(image.W, image.H);
  if (longer > MaxPictureSide) {
    double s = static_cast<double>(MaxPictureSide) / longer;
    int w = std::max(1, static_cast<int>(image.W * s));
    int h = std::max(1, static_cast<int>(image.H * s));
    image = image.Resize(w, h, img::lanczos3Kernel);
  }
  auto asset = std::make_shared<PictureAsset>();
  asset->Image = std::move(image);
  asset->Name = fromPath(toPath(path).filename());
  asset->id = nextAssetID();
  return std::shared_ptr<const PictureAsset>(std::move(asset));
}

}  // namespace kivra::scene
