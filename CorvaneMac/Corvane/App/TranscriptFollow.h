#pragma once

// When the chat transcript brings its end into view, and when it stops. The list keeps its end in
// view from its first showing and after every follow until the user scrolls it. A follow happens in
// the frame after it is asked for, once the rows are laid out. Positioning the list at its end
// makes rows at its other edge and re-estimates the height of the rows out of view, which changes
// the content height again; a follow answers such changes for a few frames only, and ends at the
// first frame in which nothing asked it to position again, so it settles and the window then draws
// nothing until something changes.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class TranscriptFollow : public QObject {
  Q_OBJECT
  QML_ELEMENT
  /// A follow waits for the next frame.
  Q_PROPERTY(bool pending READ pending NOTIFY pendingChanged FINAL)
  /// The list keeps its end in view.
  Q_PROPERTY(bool pinned READ pinned NOTIFY pinnedChanged FINAL)
  /// Frames the current follow may still take.
  Q_PROPERTY(int framesLeft READ framesLeft NOTIFY framesLeftChanged FINAL)

public:
  /// The frames one follow may take: the first, then those that answer the list's own changes.
  static constexpr int frameLimit = 4;

  using QObject::QObject;

  bool pending() const { return pending_; }
  bool pinned() const { return pinned_; }
  int framesLeft() const { return framesLeft_; }

  /// Something new to follow (the last turn's text changed, the screen was shown): the list keeps
  /// its end in view again and a follow starts.
  Q_INVOKABLE void request();
  /// The list's height changed: while it keeps its end in view, a follow starts.
  Q_INVOKABLE void resized();
  /// The list's content height changed: while it keeps its end in view, the current follow
  /// positions it again if it has frames left.
  Q_INVOKABLE void contentChanged();
  /// The user moved the list: it no longer keeps its end in view.
  Q_INVOKABLE void release();
  /// A frame of the follow is about to be drawn (its rows laid out): true when the list should be
  /// positioned at its end in it. A frame with nothing pending ends the follow.
  Q_INVOKABLE bool takeFrame();

Q_SIGNALS:
  void pendingChanged();
  void pinnedChanged();
  void framesLeftChanged();

private:
  void start();
  void setPending(bool pending);
  void setPinned(bool pinned);
  void setFramesLeft(int frames);

  bool pending_ = false;
  bool pinned_ = true;
  int framesLeft_ = 0;
};

} // namespace corvane
