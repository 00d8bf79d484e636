// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PictureGallery.h"

#include <algorithm>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QRunnable>
#include <QScrollBar>

#include "metadata/ExifThumbnail.h"

namespace fennolux {
namespace {

// EXIF blocks fit in one APP1 segment of at most 64 KiB, just after the start marker.
constexpr qint64 HeaderBytes = 64 * 1024 + 64;
constexpr int CachedThumbnails = 400;
constexpr size_t QueuedThumbnails = 64;  // more than a maximised window shows at once

QImage Scaled(QImageReader& reader, int edge) {
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (size.isValid() && (size.width() > edge || size.height() > edge)) {
    reader.setScaledSize(size.scaled(edge, edge, Qt::KeepAspectRatio));
  }
  QImage image = reader.read();
  if (!image.isNull() && (image.width() > edge || image.height() > edge)) {
    image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

}  // namespace

QImage DecodeThumbnail(const QString& path, int edge) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray header = file.read(HeaderBytes);
  const std::span<const uint8_t> thumbnail =
      ExifThumbnail({reinterpret_cast<const uint8_t*>(header.constData()), static_cast<size_t>(header.size())});
  if (!thumbnail.empty()) {
    QByteArray bytes(reinterpret_cast<const char*>(thumbnail.data()), static_cast<qsizetype>(thumbnail.size()));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "jpeg");
    const QImage image = Scaled(reader, edge);
    if (!image.isNull()) return image;
  }
  file.seek(0);
  QImageReader reader(&file, "jpeg");
  return Scaled(reader, edge);
}

TSavedPicturesModel::TSavedPicturesModel(int thumbnailEdge, QObject* parent)
    : QAbstractListModel(parent), Edge(thumbnailEdge), Thumbnails(CachedThumbnails) {
  // One decoder: the run reads the source at full speed on the other core.
  Decoders.setMaxThreadCount(1);
  FlushTimer.setSingleShot(true);
  FlushTimer.setInterval(100);
  QObject::connect(&FlushTimer, &QTimer::timeout, this, [this] { Flush(); });
  PaceTimer.setSingleShot(true);
  QObject::connect(&PaceTimer, &QTimer::timeout, this, [this] {
    Decoding = false;
    StartNextDecode();
  });
  Placeholder = QImage(Edge, Edge * 3 / 4, QImage::Format_ARGB32_Premultiplied);
  Placeholder.fill(QColor(210, 210, 210));
}

TSavedPicturesModel::~TSavedPicturesModel() {
  ++Generation;
  Decoders.clear();
  Decoders.waitForDone();
}

void TSavedPicturesModel::Append(const QString& path) {
  Waiting.push_back(path);
  // A run may save thousands a second: the view hears of them ten times a second at most.
  if (!FlushTimer.isActive()) FlushTimer.start();
}

void TSavedPicturesModel::Flush() {
  if (Waiting.empty()) return;
  const int first = static_cast<int>(Paths.size());
  beginInsertRows({}, first, first + static_cast<int>(Waiting.size()) - 1);
  Paths.insert(Paths.end(), Waiting.begin(), Waiting.end());
  Waiting.clear();
  endInsertRows();
}

void TSavedPicturesModel::Clear() {
  beginResetModel();
  ++Generation;
  Decoders.clear();
  DecodeQueue.clear();
  if (PaceTimer.isActive()) {
    PaceTimer.stop();
    Decoding = false;
  }
  Paths.clear();
  Waiting.clear();
  Thumbnails.clear();
  Requested.clear();
  endResetModel();
}

int TSavedPicturesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(Paths.size());
}

QVariant TSavedPicturesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(Paths.size())) return {};
  const QString& path = Paths[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole: return QFileInfo(path).fileName();
    case Qt::ToolTipRole: return path;
    case PathRole: return path;
    case Qt::DecorationRole:
      if (const QImage* image = Thumbnails.object(index.row())) return *image;
      RequestThumbnail(index.row());
      return Placeholder;
    default: return {};
  }
}

void TSavedPicturesModel::RequestThumbnail(int row) const {
  if (Requested.contains(row)) return;
  Requested.insert(row);
  DecodeQueue.push_back(row);
  while (DecodeQueue.size() > QueuedThumbnails) {
    // Asked for again should it come into view again.
    Requested.remove(DecodeQueue.front());
    DecodeQueue.pop_front();
  }
  StartNextDecode();
}

void TSavedPicturesModel::StartNextDecode() const {
  if (Decoding || DecodeQueue.empty()) return;
  const int row = DecodeQueue.back();
  DecodeQueue.pop_back();
  Decoding = true;
  QPointer<TSavedPicturesModel> self(const_cast<TSavedPicturesModel*>(this));
  const QString path = Paths[static_cast<size_t>(row)];
  const int generation = Generation;
  const int edge = Edge;
  Decoders.start([self, path, generation, row, edge] {
    QElapsedTimer clock;
    clock.start();
    const QImage image = DecodeThumbnail(path, edge);
    const qint64 took = clock.elapsed();
    QMetaObject::invokeMethod(
        self.data(), [self, generation, row, image, took] {
          if (!self.isNull()) self->ThumbnailReady(generation, row, image, took);
        },
        Qt::QueuedConnection);
  });
}

void TSavedPicturesModel::SetGentle(bool gentle) {
  Gentle = gentle;
  if (!Gentle && PaceTimer.isActive()) {
    PaceTimer.stop();
    Decoding = false;
    StartNextDecode();
  }
}

void TSavedPicturesModel::ThumbnailReady(int generation, int row, const QImage& image, qint64 decodeMilliseconds) {
  if (generation == Generation && row < static_cast<int>(Paths.size())) {
    ++Decoded;
    // Evicted later, a thumbnail is asked for (and decoded) again once it is shown again.
    Requested.remove(row);
    if (!image.isNull()) {
      Thumbnails.insert(row, new QImage(image));
      const QModelIndex at = index(row);
      emit dataChanged(at, at, {Qt::DecorationRole});
    }
  }
  if (Gentle) {
    // A tenth of a second between thumbnails, and at least four times the last one's
    // decoding time: the decoder takes a fifth of one processor at most.
    PaceTimer.start(static_cast<int>(std::max<qint64>(100, 4 * decodeMilliseconds)));
    return;  // still "decoding" until the pause is over
  }
  Decoding = false;
  StartNextDecode();
}

TPictureGallery::TPictureGallery(QWidget* parent) : QListView(parent), Model(new TSavedPicturesModel(96, this)) {
  setModel(Model);
  setViewMode(QListView::IconMode);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setMovement(QListView::Static);
  // Uniform sizes: the view lays out 100,000 items without asking each for its picture.
  setUniformItemSizes(true);
  setIconSize(QSize(96, 72));
  setGridSize(QSize(112, 100));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  QObject::connect(this, &QListView::activated, this, [this](const QModelIndex& index) { Open(index); });
  QObject::connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // Scrolled up by the user: leave them there until they come back to the end.
    FollowNewest = value >= verticalScrollBar()->maximum();
  });
  QObject::connect(Model, &QAbstractItemModel::rowsInserted, this, [this] {
    if (FollowNewest) scrollToBottom();
  });
}

void TPictureGallery::Append(const QString& path) { Model->Append(path); }

void TPictureGallery::Clear() {
  Model->Clear();
  FollowNewest = true;
}

void TPictureGallery::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
    Open(currentIndex());
    return;
  }
  QListView::keyPressEvent(event);
}

void TPictureGallery::Open(const QModelIndex& index) {
  if (index.isValid() && OpenPicture) OpenPicture(index.data(TSavedPicturesModel::PathRole).toString());
}

}  // namespace fennolux
