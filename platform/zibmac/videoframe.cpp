/*
 * Decodes just enough of a video file to return one upright, scaled picture. FirstVideoFrame opens
 * the input, feeds packets of the chosen stream to the decoder and passes the first usable frame
 * to convert, which scales it and then applies the turn found by rotationOf. Every failure ends in
 * a null QImage, without a reason.
 */
#include "zibmac/videoframe.h"

#include <QTransform>

#include "zibmac/mediaread.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <memory>

namespace zibmac {

namespace {

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Degrees clockwise that the picture must be turned to be shown upright.
int rotationOf(const AVStream* st) {
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!matrix || size < 9 * sizeof(int32_t)) return 0;
  // FFmpeg reports the angle counterclockwise, hence the minus sign. A reported 90 becomes -90,
  // then q = -1, then 3, so the result is 270 clockwise. A matrix without a usable angle gives
  // NaN, which must be caught before rounding.
  const double deg = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (std::isnan(deg)) return 0;
  int q = static_cast<int>(std::lround(deg / 90.0)) % 4;
  if (q < 0) q += 4;
  return q * 90;
}

QImage convert(const AVFrame* f, QSize max, int rotation) {
  // The size the picture has once turned, fitted into max.
  QSize shown = (rotation % 180) ? QSize(f->height, f->width) : QSize(f->width, f->height);
  // Only an oversized picture is scaled. A 1920 x 1080 frame turned by 90 is shown as 1080 x 1920;
  // in a 320 x 320 box that becomes 180 x 320, so the scaler makes 320 x 180 and the turn comes
  // last.
  if (shown.width() > max.width() || shown.height() > max.height())
    shown = shown.scaled(max, Qt::KeepAspectRatio);
  // A very flat picture can round to nothing: 4000 x 2 fitted into 320 x 320 gives height 0, which
  // the scaler can't produce.
  shown = shown.expandedTo(QSize(1, 1));
  const QSize out = (rotation % 180) ? shown.transposed() : shown;
  std::unique_ptr<SwsContext, ScaleFree> sws(
      sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), out.width(), out.height(),
                     AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!sws) return QImage();
  QImage img(out, QImage::Format_RGB32);
  uint8_t* dst[4] = {img.bits(), nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(img.bytesPerLine()), 0, 0, 0};
  if (sws_scale(sws.get(), f->data, f->linesize, 0, f->height, dst, dstStride) <= 0) return QImage();
  if (rotation) img = img.transformed(QTransform().rotate(rotation));
  return img;
}

}  // namespace

QImage FirstVideoFrame(const QString& path, QSize max) {
  if (max.width() <= 0 || max.height() <= 0) return QImage();
  VideoInput v;
  std::string err;
  if (!OpenVideoInput(path.toStdString(), 1, v, err)) return QImage();
  AVFormatContext* in = v.fmt.get();
  AVCodecContext* dec = v.dec.get();
  const int si = v.index;
  const AVStream* st = v.stream();
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  if (!frame || !pkt) return QImage();
  const int rotation = rotationOf(st);

  auto receive = [&]() -> QImage {
    // Failure here is usually normal: the decoder often wants more packets before it gives a
    // frame, so null means keep feeding.
    if (avcodec_receive_frame(dec, frame.get()) == 0 && frame->width > 0 && frame->height > 0)
      return convert(frame.get(), max, rotation);
    return QImage();
  };
  // A damaged file must not keep us reading forever: the first picture comes early.
  for (int packets = 0; packets < 2000 && av_read_frame(in, pkt.get()) >= 0; ++packets) {
    const bool ours = pkt->stream_index == si;
    const int sent = ours ? avcodec_send_packet(dec, pkt.get()) : 0;
    // Released before any continue, since av_read_frame fills the same packet again. The decoder
    // keeps its own reference to the data it needs.
    av_packet_unref(pkt.get());
    // A packet the decoder rejects is skipped, so a later one may still give a picture.
    if (!ours || sent < 0) continue;
    QImage img = receive();
    if (!img.isNull()) return img;
  }
  avcodec_send_packet(dec, nullptr);  // drain: a short file may hold its frame back
  return receive();
}

}  // namespace zibmac
