// The input panel (see sip.h): image lists, the registry search for input
// methods, the panel's window and the callback that turns an input method's
// key events into key messages for the foreground window.
//
// The panel's top-level window is an endpoint of class SipWndClass drawn by
// a plain widget; the input method puts its own window inside it. Keys are
// posted, never sent: the panel must not wait for the program it types into
// (which may itself be waiting to send to the panel).
#include "platform/sip.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <mutex>

#include "platform/gui.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace plat::sip {

using namespace plat::win;

// ---------------------------------------------------------------- image lists

struct ImageList {
  int cx = 0;
  int cy = 0;
  std::vector<std::vector<uint32_t>> images;
};

HIMAGELIST ImageList_Create(int cx, int cy) {
  if (cx < 1 || cy < 1 || cx > 256 || cy > 256) return nullptr;
  auto* l = new ImageList;
  l->cx = cx;
  l->cy = cy;
  return l;
}

int ImageList_AddMasked(HIMAGELIST list, const uint32_t* argb, int width, int height, uint32_t mask_rgb) {
  if (!list || !argb || width < 1 || height < 1) return -1;
  std::vector<uint32_t> img(size_t(list->cx) * size_t(list->cy), 0);
  for (int y = 0; y < std::min(height, list->cy); ++y)
    for (int x = 0; x < std::min(width, list->cx); ++x) {
      uint32_t px = argb[size_t(y) * size_t(width) + size_t(x)];
      img[size_t(y) * size_t(list->cx) + size_t(x)] = (px & 0xFFFFFF) == (mask_rgb & 0xFFFFFF) ? 0 : px;
    }
  list->images.push_back(std::move(img));
  return int(list->images.size()) - 1;
}

bool ImageList_Destroy(HIMAGELIST list) {
  if (!list) return false;
  delete list;
  return true;
}

int ImageList_GetImageCount(HIMAGELIST list) { return list ? int(list->images.size()) : 0; }

bool ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  if (!list) return false;
  if (cx) *cx = list->cx;
  if (cy) *cy = list->cy;
  return true;
}

std::vector<uint32_t> ImageList_GetPixels(HIMAGELIST list, int index) {
  if (!list || index < 0 || size_t(index) >= list->images.size()) return {};
  return list->images[size_t(index)];
}

// ---------------------------------------------------------------- input methods

std::vector<CLSID> input_methods() {
  std::vector<CLSID> out;
  auto classes = reg::subkeys(HKEY_CLASSES_ROOT, "CLSID");
  if (classes.failed()) {
    SetLastError(static_cast<DWORD>(classes.status()));
    return {};
  }
  for (const std::string& name : classes) {
    CLSID c{};
    if (!guid_from_string(name, c)) continue;
    // The mark is a subkey whose default value is "1" (as registration
    // scripts write it); a value of that name is taken as well.
    const std::string key = "CLSID\\" + name;
    auto v = reg::get_string(HKEY_CLASSES_ROOT, key + "\\IsSIPInputMethod", "");
    if (!v && !v.failed()) v = reg::get_string(HKEY_CLASSES_ROOT, key, "IsSIPInputMethod");
    // A list with a class left out for a failed read would put the wrong
    // one first: none at all, and the reason.
    if (v.failed()) {
      SetLastError(static_cast<DWORD>(v.status()));
      return {};
    }
    if (v && *v == "1") out.push_back(c);
  }
  SetLastError(ERROR_SUCCESS);
  return out;
}

namespace {

bool is_panel_window(Hwnd h) {
  for (int depth = 0; h && depth < 16; ++depth) {
    auto info = window_info(h);
    if (!info) return false;
    if (name_equal(info->class_name, kSipWindowClass)) return true;
    h = info->parent;
  }
  return false;
}

}  // namespace

Hwnd key_target() {
  Hwnd h = get_foreground_window();
  return h && !is_panel_window(h) ? h : 0;
}

namespace {

// Key-message lparam: repeat count 1, the extended-key bit, and for a
// release the previous-state and transition bits.
int64_t key_lparam(bool up, bool extended) {
  int64_t l = 1;
  if (extended) l |= int64_t(1) << 24;
  if (up) l |= int64_t(0xC0000000u);
  return l;
}

class PanelCallback final : public ComObject<PanelCallback, IIMCallbackEx> {
 public:
  explicit PanelCallback(std::function<void(const IMINFO&)> on_info) : on_info_(std::move(on_info)) {}

  HRESULT SetImInfo(IMINFO* info) override {
    if (!info) return E_POINTER;
    if (on_info_) on_info_(*info);
    return S_OK;
  }
  HRESULT SendVirtualKey(uint8_t vk, uint32_t flags) override {
    Hwnd t = key_target();
    if (!t) return S_FALSE;
    bool up = flags & KEYEVENTF_KEYUP;
    post_message(t, up ? WM_KEYUP : WM_KEYDOWN, vk, key_lparam(up, flags & KEYEVENTF_EXTENDEDKEY));
    return S_OK;
  }
  HRESULT SendCharEvents(uint32_t vk, uint32_t key_flags, uint32_t count, const uint32_t* shift,
                         const uint32_t* chars) override {
    if (count && (!shift || !chars)) return E_POINTER;
    Hwnd t = key_target();
    if (!t) return S_FALSE;
    bool down = key_flags & KeyStateDownFlag;
    if (!down) {
      post_message(t, WM_KEYUP, vk & 0xFF, key_lparam(true, false));
      return S_OK;
    }
    post_message(t, WM_KEYDOWN, vk & 0xFF, key_lparam(false, false));
    for (uint32_t i = 0; i < count; ++i)
      if (!(shift[i] & KeyShiftNoCharacterFlag)) post_message(t, WM_CHAR, chars[i], 1);
    return S_OK;
  }
  HRESULT SendString(const char16_t* text, uint32_t count) override {
    if (count && !text) return E_POINTER;
    Hwnd t = key_target();
    if (!t) return S_FALSE;
    for (uint32_t i = 0; i < count; ++i) post_message(t, WM_CHAR, text[i], 1);
    return S_OK;
  }
  HRESULT SendAlternatives(const char16_t* const*, uint32_t) override { return S_OK; }

 private:
  std::function<void(const IMINFO&)> on_info_;
};

QIcon icon_from(HIMAGELIST list, int index) {
  int cx = 0, cy = 0;
  std::vector<uint32_t> px = ImageList_GetPixels(list, index);
  if (px.empty() || !ImageList_GetIconSize(list, &cx, &cy)) return {};
  QImage img(cx, cy, QImage::Format_ARGB32);
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) img.setPixel(x, y, px[size_t(y * cx + x)]);
  return QIcon(QPixmap::fromImage(img));
}

}  // namespace

// ---------------------------------------------------------------- the panel

struct InputPanel::State {
  std::mutex m;  // guards the fields below against calls from several threads
  Hwnd hwnd = 0;
  QWidget* widget = nullptr;  // GUI thread only
  ComPtr<IInputMethod> im;
  ComPtr<PanelCallback> callback;
  IMINFO info;
  bool shown = false;
};

InputPanel::InputPanel() : s_(std::make_shared<State>()) {}

InputPanel::~InputPanel() { close(); }

namespace {

// Tells the machine's other top-level windows that the input method changed.
void broadcast_im_change(Hwnd own) {
  for (Hwnd h : child_windows(0))
    if (h != own) post_message(h, WM_SETTINGCHANGE, SPI_SETCURRENTIM, 0);
}

// The panel window's size from what the input method asked for.
void apply_info(QWidget* w, const IMINFO& info) {
  int width = info.rcSipRect.right - info.rcSipRect.left, height = info.rcSipRect.bottom - info.rcSipRect.top;
  if (w && width > 0 && height > 0) w->resize(width, height);
  if (w && info.hImageNarrow) w->setWindowIcon(icon_from(info.hImageNarrow, info.iNarrow));
}

}  // namespace

HRESULT InputPanel::open(const CLSID* clsid) {
  std::lock_guard<std::mutex> g(s_->m);
  if (s_->im) return S_FALSE;  // already open
  CLSID which{};
  if (clsid) {
    which = *clsid;
  } else {
    auto all = input_methods();
    if (all.empty()) return GetLastError() == ERROR_SUCCESS ? REGDB_E_CLASSNOTREG : REGDB_E_READREGDB;
    which = all.front();
  }
  if (!gui::start()) return E_FAIL;
  ComPtr<IInputMethod> im;
  HRESULT hr = CoCreateInstance(which, nullptr, CLSCTX_INPROC_SERVER, IID_IInputMethod, im.put_void());
  if (FAILED(hr)) return hr;

  State* s = s_.get();
  hr = E_FAIL;
  gui::run_sync([&] {
    auto* w = new QWidget(nullptr, Qt::Tool | Qt::WindowDoesNotAcceptFocus);
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->setWindowTitle(QString::fromLatin1(kSipWindowTitle));
    Hwnd h = create_window(WindowSpec{kSipWindowClass, kSipWindowTitle, 0}, [](Message&) -> int64_t { return 0; });
    if (!h) {
      delete w;
      return;
    }
    attach_widget(h, w);
    std::weak_ptr<State> weak = s_;
    ComPtr<PanelCallback> cb;
    if (FAILED(create_instance<PanelCallback>(IID_IIMCallbackEx, cb.put_void(),
                                              std::function<void(const IMINFO&)>([weak](const IMINFO& info) {
                                                if (auto st = weak.lock()) apply_info(st->widget, info);
                                              })))) {
      delete w;
      return;
    }
    s->info = IMINFO{};
    im->GetInfo(&s->info);
    im->RegisterCallback(cb.get());
    hr = im->Select(h);
    if (FAILED(hr)) {
      im->RegisterCallback(nullptr);
      delete w;  // its endpoint goes with it
      return;
    }
    apply_info(w, s->info);
    s->hwnd = h;
    s->widget = w;
    s->im = im;
    s->callback = cb;
  });
  if (FAILED(hr)) return hr;
  broadcast_im_change(s_->hwnd);
  return S_OK;
}

bool InputPanel::show() {
  std::lock_guard<std::mutex> g(s_->m);
  if (!s_->im) return false;
  State* s = s_.get();
  gui::run_sync([s] {
    s->im->Showing();
    s->widget->show();
    SIPINFO si;
    si.fdwFlags = SIPF_ON | (s->info.fdwFlags & SIPF_DOCKED);
    QRect r = s->widget->geometry();
    si.rcSipRect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    s->im->ReceiveSipInfo(&si);
    s->shown = true;
  });
  return true;
}

bool InputPanel::hide() {
  std::lock_guard<std::mutex> g(s_->m);
  if (!s_->im) return false;
  State* s = s_.get();
  gui::run_sync([s] {
    s->im->Hiding();
    s->widget->hide();
    s->shown = false;
  });
  return true;
}

bool InputPanel::visible() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->shown;
}

void InputPanel::close() {
  std::lock_guard<std::mutex> g(s_->m);
  if (!s_->im) return;
  State* s = s_.get();
  auto end = [s] {
    if (s->shown) s->im->Hiding();
    s->im->Deselect();
    s->im->RegisterCallback(nullptr);
    s->im.reset();
    s->callback.reset();
    delete s->widget;
    s->widget = nullptr;
    s->hwnd = 0;
    s->shown = false;
  };
  if (!gui::run_sync(end, 10000)) {
    // The GUI thread is gone (program exit): drop the references only.
    s->im.detach();
    s->callback.detach();
  }
}

Hwnd InputPanel::window() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->hwnd;
}

IInputMethod* InputPanel::input_method() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->im.get();
}

}  // namespace plat::sip
