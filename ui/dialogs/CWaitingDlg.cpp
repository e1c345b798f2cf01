/*
 * Runs the loading dialog with three threads that meet through flags guarded by one mutex and
 * condition. The query thread asks the engine again and, when that succeeds, clears resultShown
 * and shows this dialog modally. The watch thread waits for the window to open and then stops the
 * animation. The animation thread waits for the first paint and then steps a delay bar. Flags
 * written without SetFlag (resultShown, waitingDialogReady, the window's existence) are found by
 * polling, and queryDone makes every WaitFor give up, so a failed query lets the other two threads
 * finish without the dialog ever showing.
 */
#include "ui/dialogs/CWaitingDlg.h"

#include "engine/ResultShown.h"
#include "engine/UpgradeEngine.h"
#include "toolkit/graphics/Graphics.h"
#include "toolkit/graphics/TextDrawing.h"

std::atomic<int> waitingDialogReady{0};

namespace {

// The close button's images (which the skin does not carry), then the three images of each
// button kind 1 to 8.
constexpr std::array<int, CBitmapMessageBox::kSkinBitmapCount> kSkinBitmaps = {
    148, 149, 164, 662, 661, 663, 659, 658, 660, 662, 661, 663, 659, 658,
    660, 153, 154, 155, 659, 658, 660, 659, 658, 660, 659, 658, 660};

constexpr platform::ColorRef kWhite = 0xFFFFFF;
constexpr int kButtonFontHeight = 14;

constexpr int kDelayTrackId = 647;
constexpr int kDelayPieceId = 646;

// How often the threads look at flags that are set without notice, and the animation's pace.
constexpr platform::Millis kWatchPollMs = 10;
constexpr platform::Millis kResultPollMs = 100;
constexpr platform::Millis kAnimationStepMs = 100;

constexpr std::uint32_t kHeadingFormat = platform::DT_CENTER | platform::DT_SINGLELINE | platform::DT_WORD_ELLIPSIS;
constexpr std::uint32_t kStatusFormat =
    platform::DT_CENTER | platform::DT_VCENTER | platform::DT_WORDBREAK | platform::DT_WORD_ELLIPSIS;

}  // namespace

CWaitingDlg::CWaitingDlg(platform::WindowSystem& system)
    : CBitmapMessageBox(system), clock(system.GetClock()), flagsChanged(system.GetClock()) {}

CWaitingDlg::~CWaitingDlg() {
  // The threads use the window and its delay bar, so they are joined before the window is
  // destroyed.
  WaitForThreads();
  Destroy();
}

void CWaitingDlg::Configure(const WaitingDialogSetup& setup) {
  SetSkinModule(&EmbeddedSkin());
  LoadBackground(setup.backgroundId);
  engine = setup.engine;
  SetSkinBitmaps(kSkinBitmaps);
  AllocateButtons(0);
  SetButtonTextStyle(kButtonFontHeight, setup.fontFace, kWhite, kWhite, kWhite, kWhite, 0);
  linkB = setup.linkB;
  linkA = setup.linkA;
  currentLink = setup.currentLink;
  SetTexts(setup.statusText.c_str(), setup.headingText.c_str(), nullptr, nullptr);
  delayBar.rangeLow = static_cast<std::uint16_t>(setup.delayLow);
  delayBar.rangeHigh = static_cast<std::uint16_t>(setup.delayHigh);
  // Cleared so that ModalResult reads 0 when the query fails and DoModal never runs.
  modalResult = 0;
}

void CWaitingDlg::StartWaiting() {
  // Set before the threads start: the watch and animation threads treat the dialog as shown only
  // once the query thread has cleared it again.
  resultShown = true;
  waitingDialogReady = 0;
  {
    std::lock_guard<std::mutex> lock(flagsMutex);
    painted = false;
    queryDone = false;
    stopAnimation = false;
    animationDone = false;
  }
  queryThread = clock.StartThread([this] { QueryThread(); });
  watchThread = clock.StartThread([this] { WatchThread(); });
  animationThread = clock.StartThread([this] { AnimationThread(); });
}

void CWaitingDlg::WaitForThreads() {
  for (platform::Thread* thread : {&queryThread, &watchThread, &animationThread}) {
    // Joinable is checked, so the destructor's call after the owner's, or a call before
    // StartWaiting, joins nothing.
    if (thread->Joinable()) thread->Join();
  }
}

bool CWaitingDlg::QueryDone() const { return Flag(&CWaitingDlg::queryDone); }

void CWaitingDlg::QueryThread() {
  if (engine->QueryAndCheck(currentLink)) {
    resultShown = false;
    modalResult = DoModal();
  }
  // Set whether or not the dialog was shown; any WaitFor still pending then gives up.
  SetFlag(&CWaitingDlg::queryDone);
}

void CWaitingDlg::WatchThread() {
  const bool opened = WaitFor([] { return !resultShown && waitingDialogReady != 0; }, kWatchPollMs);
  // Set whether the dialog opened or not, so the animation loop ends in both cases.
  SetFlag(&CWaitingDlg::stopAnimation);
  if (!opened) return;
  // A dialog its user cannot close ends once its animation has had its last step.
  if (WaitFor([this] { return animationDone; }, kAnimationStepMs) && !UserCanClose()) EndDialog(0);
}

void CWaitingDlg::AnimationThread() {
  const bool ready = WaitFor([] { return !resultShown; }, kResultPollMs) &&
                     WaitFor([this] { return painted; }, kWatchPollMs) &&
                     WaitFor([this] { return Exists(); }, kWatchPollMs);
  if (ready && CreateDelayBar()) {
    std::unique_lock<std::mutex> lock(flagsMutex);
    while (!stopAnimation) {
      // The lock is dropped around the step so that SetFlag callers, Paint on the dialog thread
      // among them, are not held up by the bar's drawing.
      lock.unlock();
      if (delayBar.Exists()) delayBar.StepBy(1);
      lock.lock();
      // The predicate wakes the loop as soon as stopAnimation is set rather than after the full
      // step.
      flagsChanged.WaitUntil(lock, clock.Now() + kAnimationStepMs, [this] { return stopAnimation; });
    }
  }
  // Set even when the bar never moved, so the watch thread's wait for it always ends.
  SetFlag(&CWaitingDlg::animationDone);
}

bool CWaitingDlg::CreateDelayBar() {
  const platform::Rect client = ClientRect();
  // A strip 4 pixels high near the bottom edge: for a client of 0,0,400,300 it is 35,233,380,237.
  delayRect = platform::Rect{client.left + 35, client.bottom - 67, client.right - 20, client.bottom - 63};
  if (!delayBar.CreateChild(*this, u"BitmapDelayBar", u"", platform::WS_CHILD | platform::WS_VISIBLE, delayRect,
                            kDelayBarId)) {
    return false;
  }
  delayBar.LoadBarBitmaps(kDelayTrackId, kDelayPieceId);
  delayBar.rangeMode = 0;
  Invalidate(true);
  Update();
  return true;
}

template <class Ready>
bool CWaitingDlg::WaitFor(Ready ready, platform::Millis pollMs) {
  std::unique_lock<std::mutex> lock(flagsMutex);
  // The ready test comes before queryDone, so a condition that already holds wins even after the
  // query thread has finished; the timed wait lets flags written without a notify be seen within
  // pollMs.
  while (!ready()) {
    if (queryDone) return false;
    flagsChanged.WaitUntil(lock, clock.Now() + pollMs);
  }
  return true;
}

void CWaitingDlg::SetFlag(bool CWaitingDlg::*flag) {
  std::lock_guard<std::mutex> lock(flagsMutex);
  this->*flag = true;
  // Wakes every WaitFor and the animation loop at once instead of at their next poll.
  flagsChanged.NotifyAll();
}

bool CWaitingDlg::Flag(bool CWaitingDlg::*flag) const {
  std::lock_guard<std::mutex> lock(flagsMutex);
  return this->*flag;
}

// The close button is the dialog's only way out; without its images it is 0 x 0 pixels.
bool CWaitingDlg::UserCanClose() const {
  return closeButton.IsVisible() && closeButton.IsEnabled() && closeButton.ImageWidth() > 0 &&
         closeButton.ImageHeight() > 0;
}

bool CWaitingDlg::OnInitDialog() {
  // Set before the base's setup: the watch thread takes this as the sign that the window has
  // opened.
  waitingDialogReady = 1;
  return CBitmapMessageBox::OnInitDialog();
}

platform::LResult CWaitingDlg::HandleMessage(platform::MessageId message, platform::WParam wParam,
                                             platform::LParam lParam) {
  switch (message) {
    case platform::WM_PAINT: Paint(CanvasOf(wParam)); return 0;
    case platform::WM_ERASEBKGND: return OnEraseBkgnd(wParam, lParam);
    default: return CBitmapMessageBox::HandleMessage(message, wParam, lParam);
  }
}

void CWaitingDlg::Paint(platform::Canvas& canvas) {
  PaintTextSlots(canvas);
  // The animation thread waits for this first paint before it adds the delay bar.
  SetFlag(&CWaitingDlg::painted);
}

std::vector<TextSlotDrawing> CWaitingDlg::TextSlotsToDraw() const {
  const platform::Rect client = ClientRect();
  const MessageBoxTexts texts = Texts();
  std::vector<TextSlotDrawing> slots;
  // Missing or empty texts get no slot.
  if (texts.headingText && !texts.headingText->empty()) {
    const platform::Rect rect{client.left + 20, client.top + 10, client.right - 20, client.bottom - 10};
    slots.push_back({"heading", *texts.headingText, rect, kHeadingFormat, texts.headingFont, texts.headingColor});
  }
  if (texts.statusText && !texts.statusText->empty()) {
    const platform::Rect rect{client.left + 20, client.top + 60, client.right - 20, client.bottom - 50};
    slots.push_back({"status", *texts.statusText, rect, kStatusFormat, texts.statusFont, texts.statusColor});
  }
  return slots;
}

ScreenDescription CWaitingDlg::DescribeScreen() const {
  ScreenDescription screen = CBitmapMessageBox::DescribeScreen();
  // Only the heading and the status line are painted here.
  screen.message.reset();
  screen.body.reset();
  screen.name = "waiting";
  return screen;
}
