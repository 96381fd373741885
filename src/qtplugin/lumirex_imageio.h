// The Qt image-format plugin: Qt applications read through QImageReader (and
// write through QImageWriter) the formats of this library that Qt lacks or
// reads poorly, with every page or frame and scaled decoding.
#pragma once

#include <QByteArray>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QSize>

#include <cstdint>

namespace lx {

class TLumirexImageIOHandler : public QImageIOHandler {
 public:
  /// fileType 0: the type is detected from the data.
  explicit TLumirexImageIOHandler(int32_t fileType);

  bool canRead() const override;
  bool read(QImage* image) override;
  bool write(const QImage& image) override;

  QVariant option(ImageOption option) const override;
  void setOption(ImageOption option, const QVariant& value) override;
  bool supportsOption(ImageOption option) const override;

  int imageCount() const override;
  int currentImageNumber() const override { return index_; }
  bool jumpToImage(int imageNumber) override;
  bool jumpToNextImage() override { return jumpToImage(index_ + 1); }

  /// The file type of the data at the device's position when it is one of
  /// the plugin's formats, else 0 (the position is kept). Formats without a
  /// signature are tried only as the hint.
  static int32_t Probe(QIODevice* device, int32_t hint = 0);

 private:
  /// Reads the whole data and its parameters once; answers success.
  bool Scan() const;

  int32_t fileType_ = 0;
  int index_ = 0;
  QSize scaledSize_;
  mutable bool scanned_ = false;
  mutable bool scanOk_ = false;
  mutable QByteArray data_;
  mutable int count_ = 1;
  mutable QSize size_;
};

class TLumirexImageIOPlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "lumirex_imageio.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};

}  // namespace lx
