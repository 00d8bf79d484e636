// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <QAbstractListModel>
#include <QCache>
#include <QImage>
#include <QListView>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>

namespace fennolux {

/// A thumbnail of a saved picture, no larger than `edge` pixels either way: the EXIF
/// thumbnail when the picture carries one, else the picture decoded at a reduced scale
/// (libjpeg's DCT scaling, through QImageReader::setScaledSize). A null image when the file
/// cannot be read or decoded. Any thread.
QImage DecodeThumbnail(const QString& path, int edge);

/// The pictures a run has saved, newest last. It holds their paths and no more than a few
/// hundred thumbnails: a thumbnail is decoded, off the window's thread, only when a view
/// asks for it (a view with uniform item sizes asks only for the rows it shows), so a run
/// of 100,000 pictures costs their paths, not their pixels.
/// Thread contract: the window's thread only; decoding runs on a pool of its own.
class TSavedPicturesModel final : public QAbstractListModel {
 public:
  static constexpr int PathRole = Qt::UserRole;

  explicit TSavedPicturesModel(int thumbnailEdge, QObject* parent = nullptr);
  /// Waits for a decode still running; none is started any more.
  ~TSavedPicturesModel() override;

  /// Adds a picture after the others; the view hears of several at once, now and then.
  void Append(const QString& path);
  /// Forgets every picture (a new run starts).
  void Clear();
  /// Tells the view at once of the pictures appended since it last heard (the run is over).
  void Flush();

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  /// While a run reads, thumbnails are decoded at a gentle pace (about ten a second, less
  /// for large pictures), newest first, so the grid never takes the run's processor time;
  /// otherwise as fast as they come.
  void SetGentle(bool gentle);

  /// Thumbnails decoded so far (for tests and figures).
  int DecodedCount() const { return Decoded; }

 private:
  void RequestThumbnail(int row) const;
  void StartNextDecode() const;
  void ThumbnailReady(int generation, int row, const QImage& image, qint64 decodeMilliseconds);

  const int Edge;
  std::vector<QString> Paths;
  std::vector<QString> Waiting;  // appended, not yet told to the view
  mutable QCache<int, QImage> Thumbnails;
  mutable QSet<int> Requested;
  // Rows asked for and not yet decoding, newest last. The newest are decoded first, and
  // the oldest are dropped beyond a screenful: rows the grid scrolled past while following
  // a fast run are not worth the time they would take from the run.
  mutable std::deque<int> DecodeQueue;
  mutable bool Decoding = false;
  bool Gentle = false;
  QTimer PaceTimer;
  mutable QThreadPool Decoders;
  QTimer FlushTimer;
  QImage Placeholder;
  int Generation = 0;
  int Decoded = 0;
};

/// The Recovery page's grid of saved pictures: icons with their file names, filled while a
/// run goes on and scrolled along with the newest unless the user has scrolled away.
/// Double-click or Enter opens a picture with `OpenPicture`.
class TPictureGallery final : public QListView {
 public:
  explicit TPictureGallery(QWidget* parent = nullptr);

  TSavedPicturesModel& Pictures() { return *Model; }
  void Append(const QString& path);
  void Clear();
  std::function<void(const QString& path)> OpenPicture;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Open(const QModelIndex& index);

  TSavedPicturesModel* Model;
  bool FollowNewest = true;
};

}  // namespace fennolux
