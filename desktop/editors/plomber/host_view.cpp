// The screen-format editor's view (see host_view.h).
#include "host_view.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include "format_commands.h"
#include "page_dialogs.h"
#include "page_wnd.h"
#include "platform/msgbox.h"
#include "plomber_doc.h"
#include "profile.h"
#include "screen_edit_ctrl.h"

namespace {
// A host field maps to the pages of its screen through one used flag, so PasteField and
// DropHostBlock can refuse it with kInUse.
const char* const kInUse = "Host field already in use.";
// The 63 repeats kMaxPageFields in words; a change of that limit has to be made here as well.
const char* const kPageFull = "A terminal page holds at most 63 fields; the field was not added.";

// Reports the two refusals; kPasted and kNothing stay silent. The message hook may be unset, so it
// is tested before each call.
void Tell(CPlomberDoc* doc, plomber::PasteResult r) {
  if (r == plomber::PasteResult::kInUse && doc->message) doc->message(kInUse);
  if (r == plomber::PasteResult::kPageFull && doc->message) doc->message(kPageFull);
}
}  // namespace

// Members are initialised in the order the header declares them, so form_ must stay declared ahead
// of control_ and counter_, which take it as parent. `page_commands` is copied because the page
// window that needs it is made later, in OnInitialUpdate; the screen commands are used up here.
CHostView::CHostView(CPlomberDoc* doc, QWidget* parent, std::function<void(int)> send,
                     const int (&screen_commands)[5], const int (&page_commands)[5])
    : QScrollArea(parent), doc_(doc), send_(std::move(send)), form_(new QWidget),
      control_(new ScreenEditCtrl(form_)), counter_(new QLabel(form_)) {
  std::copy(std::begin(page_commands), std::end(page_commands), page_commands_);
  setObjectName("view");
  form_->setObjectName("form132");
  control_->setObjectName("id1000");
  control_->SetFieldName("The host screen");
  counter_->setObjectName("id1011");
  static const char* const kTexts[5] = {"|<", "<<", ">>", ">|", "&New"};
  // Both tables follow the order of `screen_commands`: first, previous, next, last, new. The ids
  // are not in sequence, since ">>" has 32774 and "<<" has 32775, so they cannot be computed from
  // the index.
  static const int kIds[5] = {32773, 32775, 32774, 32776, 32777};
  for (int i = 0; i < 5; ++i) {
    buttons_[i] = new QPushButton(kTexts[i], form_);
    buttons_[i]->setObjectName(QString("id%1").arg(kIds[i]));
    buttons_[i]->setFixedWidth(i == 4 ? 50 : 34);
    // The command id is captured by value, because the array reference ends with the constructor
    // while the button lives on.
    connect(buttons_[i], &QPushButton::clicked, this, [this, id = screen_commands[i]] { send_(id); });
  }
  BuildLegend();
  // The scroll area takes ownership of the form here. Resizing stays off so that the form keeps
  // the size SizeForm computes and scrolls when the view is smaller.
  setWidget(form_);
  setWidgetResizable(false);
  control_->on_change = [this] { doc_->SetModifiedFlag(); };
  // The view and page window hold bare pointers into the document, so they must let go before its
  // screens are deleted.
  doc_->before_delete_contents = [this] { ReleaseScreen(); };
  // The page key table starts with every entry "send".
  plomber::Shared().page_keys.fill(1);
}

// The colours come from ScreenEditCtrl::ColourOf, the glyph from CellGlyph, so the legend follows
// what the control supplies for those cells.
void CHostView::BuildLegend() {
  using C = plomber::ScreenGrid::CellColour;
  const QString cells = QString(3, ScreenEditCtrl::CellGlyph(plomber::kInputCell));
  struct Sample {
    QString sample;
    C colour;
    const char* text;
  };
  const Sample samples[5] = {{cells, C::kInputUnused, " - Unused input field"},
                             {cells, C::kInputUsed, " - Used input field"},
                             {cells, C::kIdentInput, " - Ident Input Field"},
                             {"abc", C::kIdentRule, " - Ident text"},
                             {"abc", C::kDisplay, " - Display Field"}};
  for (int i = 0; i < 5; ++i) {
    legend_[i] = new QLabel(form_);
    legend_[i]->setObjectName(QString("id%1").arg(1037 + i));
    legend_[i]->setTextFormat(Qt::RichText);
    legend_[i]->setFont(QFont("DejaVu Sans Mono", 9));
    // A label paints its background role only with auto-fill switched on.
    legend_[i]->setAutoFillBackground(true);
    legend_[i]->setBackgroundRole(QPalette::Button);
    // Rich text collapses spaces, so the captions get non-breaking ones. Escaping comes first; the
    // other way round the ampersand of each inserted entity would itself be escaped and show as
    // text.
    legend_[i]->setText(QString("<span style=\"color:%1\">%2</span>%3")
                            .arg(ScreenEditCtrl::ColourOf(samples[i].colour).name(), samples[i].sample.toHtmlEscaped(),
                                 QString(samples[i].text).toHtmlEscaped().replace(" ", "&nbsp;")));
    // No layout manages the form, and SizeForm reads these label sizes, so they must be settled
    // here.
    legend_[i]->adjustSize();
  }
}

// The page window is created once and reused for later documents. It must exist before ShowScreen,
// which passes the screen on only when there is a window.
void CHostView::OnInitialUpdate() {
  plomber::HostScreen* first = doc_->NextScreen(nullptr);
  if (!first) first = doc_->AddScreen();
  if (!page_wnd_) {
    page_wnd_ = new CPageWnd(window(), send_, page_commands_);
    page_wnd_->Control()->on_change = [this] { doc_->SetModifiedFlag(); };
    page_wnd_->Control()->on_drop_from = [this](ScreenEditCtrl* from, int s, int e, int at) {
      DropOnPage(from, s, e, at);
    };
    page_wnd_->show();
  }
  ShowScreen(first);
}

void CHostView::ShowScreen(plomber::HostScreen* screen) {
  control_->Detach();
  current_ = screen;
  // OnPasteField pairs the copied field with the current screen, so a field of another screen must
  // not survive the switch.
  plomber::Shared().copied_field = nullptr;
  if (!screen) return;
  // A screen is shown with a page; one made for that alone is no page of
  // the user's (plomber_model.h).
  if (screen->PageCount() == 0) screen->AddPage()->implicit = true;
  if (page_wnd_) page_wnd_->SetScreen(screen);
  control_->Attach(screen);
  // The counter is written before the form is sized, because its width enters the form's width.
  WriteCounter();
  SizeForm();
}

void CHostView::ReleaseScreen() {
  control_->Detach();
  if (page_wnd_) page_wnd_->SetScreen(nullptr);
  current_ = nullptr;
  counter_->clear();
}

// Finds the position by walking the document's screens from the first, counting from 1.
void CHostView::WriteCounter() {
  int index = 1;
  for (auto* s = doc_->NextScreen(nullptr); s && s != current_; s = doc_->NextScreen(s)) ++index;
  counter_->setText(QString("%1 of %2").arg(index).arg(doc_->ScreenCount()));
  counter_->adjustSize();
}

// Places everything by hand, top to bottom. The buttons take 4 x (34 + 4) + 50 + 4 = 206 pixels,
// so the counter starts 216 to the right of the control's left edge. The form is as wide as the
// widest of control, counter and legend, plus a margin.
void CHostView::SizeForm() {
  control_->SizeToGrid();
  int y = control_->y() + control_->height() + 10;
  int x = control_->x();
  for (QPushButton* b : buttons_) {
    b->move(x, y);
    x += b->width() + 4;
  }
  counter_->move(x + 10, y + 5);
  y += buttons_[0]->sizeHint().height() + 10;
  int width = counter_->x() + counter_->width();
  for (QLabel* l : legend_) {
    l->move(control_->x(), y);
    y += l->height() + 4;
    width = std::max(width, l->x() + l->width());
  }
  form_->resize(std::max(control_->x() + control_->width() + 20, width + 20), y + 10);
}

void CHostView::Refresh() {
  control_->update();
  if (page_wnd_) {
    page_wnd_->Control()->update();
    page_wnd_->WriteCounter();
  }
}

// For commands that change the model directly; edits typed in the controls reach SetModifiedFlag
// through on_change instead.
void CHostView::Modified() {
  doc_->SetModifiedFlag();
  Refresh();
}

// The box is titled with the program's name, or nothing without a profile. An answer other than
// Yes counts as a refusal.
bool CHostView::Ask(const char* question) const {
  CProfile* p = ProgramProfile();
  return plat::message_box(question, p ? p->Program() : std::string(), plat::MB_YESNO | plat::MB_ICONQUESTION) ==
         plat::IDYES;
}

void CHostView::OnDeleteScreen() {
  if (!current_ || !Ask("Are you sure you want to delete this host screen?")) return;
  plomber::HostScreen* gone = current_;
  if (doc_->ScreenCount() > 1) {
    // The first screen is shown next, or the second when the first is going. The switch comes
    // before the deletion so that neither control still points at the deleted screen.
    plomber::HostScreen* show = doc_->NextScreen(nullptr) == gone ? doc_->NextScreen(gone) : doc_->NextScreen(nullptr);
    ShowScreen(show);
    plomber::DeleteScreen(*doc_, gone);
  } else {
    // The only screen is cleared in place, so both windows release it first and then attach to the
    // screen DeleteScreen returns.
    control_->Detach();
    if (page_wnd_) page_wnd_->SetScreen(nullptr);
    ShowScreen(plomber::DeleteScreen(*doc_, gone));
  }
  // ShowScreen counted while the old screen was still there: deleting the first of three leaves "2
  // of 3", which becomes "1 of 2" here.
  WriteCounter();
  Modified();
}

void CHostView::OnAddIdent() {
  // AddIdent gives null when its rule forbids the ident, and the document then stays unmodified.
  if (current_ && plomber::AddIdent(*current_, control_->SelStart(), control_->SelEnd())) Modified();
}

void CHostView::OnRemoveIdent() {
  if (current_ && plomber::RemoveIdent(*current_, control_->SelStart(), control_->SelEnd())) Modified();
}

void CHostView::OnFindOnTerminal() {
  const plomber::ScreenField* hf = current_ ? current_->FieldAt(control_->SelStart()) : nullptr;
  const plomber::FoundField found = current_ ? plomber::FindOnTerminal(*current_, hf) : plomber::FoundField{};
  if (!found.page) {
    if (doc_->message) doc_->message("Field not in use on terminal pages");
    return;
  }
  // The page is switched before the selection is set, as the selection applies to the page in the
  // control. A field at 100 of length 5 is selected as [100, 105).
  page_wnd_->ShowPage(found.page);
  page_wnd_->Control()->SetSel(found.field->position, found.field->position + found.field->length);
  page_wnd_->activateWindow();
  page_wnd_->Control()->setFocus();
}

void CHostView::OnNewPage() {
  if (!current_ || !page_wnd_ || !plomber::CanNewPage(*current_)) return;
  page_wnd_->ShowPage(current_->AddPage());
  Modified();
}

void CHostView::OnDeletePage() {
  if (!current_ || !page_wnd_ || !Ask("Are you sure you want to delete this terminal page?")) return;
  plomber::TerminalPage* gone = page_wnd_->Current();
  if (current_->PageCount() > 1) {
    // Same order as for screens: another page is shown before this one is removed. A sole page is
    // only blanked, so it is shown again afterwards. The page counter is rewritten by Modified().
    plomber::TerminalPage* show =
        current_->NextPage(nullptr) == gone ? current_->NextPage(gone) : current_->NextPage(nullptr);
    page_wnd_->ShowPage(show);
    plomber::DeletePage(*current_, gone);
  } else {
    plomber::DeletePage(*current_, gone);
    page_wnd_->ShowPage(gone);
  }
  Modified();
}

void CHostView::OnPasteField() {
  plomber::TerminalPage* page = page_wnd_ ? page_wnd_->Current() : nullptr;
  plomber::ScreenField* host = plomber::Shared().copied_field;
  if (!current_ || !page || !host) return;
  ScreenEditCtrl* pc = page_wnd_->Control();
  const int sel_start = control_->SelStart(), sel_end = control_->SelEnd();
  // The host selection is reduced to its start during the paste and put back whatever the result.
  control_->SetSel(sel_start, sel_start);
  plomber::ScreenField* made = nullptr;
  const plomber::PasteResult r = plomber::PasteField(*current_, *page, host, pc->SelStart(), pc->SelEnd(), &made);
  control_->SetSel(sel_start, sel_end);
  Tell(doc_, r);
  if (r != plomber::PasteResult::kPasted) return;
  // The caret goes just behind the new field: one at 40 of length 8 leaves it at 48. `made` is
  // read only after kPasted.
  pc->SetSel(made->position + made->length, made->position + made->length);
  Modified();
}

void CHostView::DropOnPage(ScreenEditCtrl* from, int start, int end, int at) {
  plomber::TerminalPage* page = page_wnd_ ? page_wnd_->Current() : nullptr;
  if (from != control_ || !current_ || !page) return;
  Tell(doc_, plomber::DropHostBlock(*current_, *page, start, end, at));
  // Marked modified even after a refusal, because the mapping stops at the failing field and
  // earlier cells and fields may already be placed.
  Modified();
}

void CHostView::OnTermDeleteField() {
  if (!current_ || !page_wnd_ || !page_wnd_->Current()) return;
  ScreenEditCtrl* pc = page_wnd_->Control();
  plomber::DeleteTerminalFields(*current_, *page_wnd_->Current(), pc->SelStart(), pc->SelEnd());
  Modified();
}

void CHostView::OnFindOnHost() {
  if (!page_wnd_ || !page_wnd_->Current() || !current_) return;
  const plomber::ScreenField* tf = page_wnd_->Current()->FieldAt(page_wnd_->Control()->SelStart());
  // A terminal field may have no host field, and HasField confirms the pointer belongs to the
  // current screen before it is followed.
  if (!tf || !tf->host_field || !current_->HasField(tf->host_field)) return;
  control_->SetSel(tf->host_field->position, tf->host_field->position + tf->host_field->length);
  window()->activateWindow();
  control_->setFocus();
}

void CHostView::OnReplicatePage() {
  plomber::TerminalPage* source = page_wnd_ ? page_wnd_->Current() : nullptr;
  if (!current_ || !source) return;
  plomber::HostScreen* target = current_;
  if (doc_->ScreenCount() >= 2) {
    CReplicateDlg dlg(doc_->ScreenCount(), window());
    if (dlg.DoModal() != plat::IDOK) return;
    if (dlg.m_screen > doc_->ScreenCount()) return;
    // Screens are numbered from 1, and 0 keeps the current one. For 3 the walk starts at screen 1
    // and steps twice.
    if (dlg.m_screen > 0) {
      target = doc_->NextScreen(nullptr);
      for (int i = 1; i < dlg.m_screen && target; ++i) target = doc_->NextScreen(target);
    }
  }
  if (!target) return;
  // Tested before the view switches, so a refusal leaves the shown screen alone and ReplicatePage
  // cannot return null for a full screen.
  if (!plomber::CanNewPage(*target)) {
    if (doc_->message) doc_->message("A host screen holds at most 16 terminal pages; no page was added.");
    return;
  }
  // The target screen must be in the page window before its new page is shown. `source` stays
  // valid, as switching screens deletes no page.
  if (target != current_) ShowScreen(target);
  page_wnd_->ShowPage(plomber::ReplicatePage(*target, *source));
  Modified();
}

void CHostView::OnReorderFields() {
  plomber::TerminalPage* page = page_wnd_ ? page_wnd_->Current() : nullptr;
  if (!page) return;
  CReorderDlg dlg(plomber::InputFields(*page), window());
  if (dlg.DoModal() != plat::IDOK) return;
  // The dialog works on its own list, so cancelling leaves the page's order untouched.
  plomber::ReorderFields(*page, dlg.m_order);
  Modified();
}

void CHostView::OnSetScanKey() {
  plomber::TerminalPage* page = page_wnd_ ? page_wnd_->Current() : nullptr;
  plomber::ScreenField* f = page ? page->FieldAt(page_wnd_->Control()->SelStart()) : nullptr;
  if (!f || !(f->flags & plomber::kFieldInput)) return;
  CScanKeyDlg dlg(f->flags & plomber::kFieldAltScanKey, window());
  if (dlg.DoModal() != plat::IDOK) return;
  if (dlg.m_alternate) f->flags |= plomber::kFieldAltScanKey;
  else f->flags &= uint8_t(~plomber::kFieldAltScanKey);
  Modified();
}

// The program's key table, shown and changed in the dialog; an entry the
// user changed is set on every page of the document, as the table is
// written on every page, while the entries the user left keep each page's
// own value.
void CHostView::OnKeyboard() {
  CKeyboardDlg dlg(plomber::Shared().page_keys, doc_->emulation, window());
  if (dlg.DoModal() != plat::IDOK) return;
  // SetPageKeys compares with the program's current table to find the changed entries, so that
  // table must not be overwritten beforehand.
  plomber::SetPageKeys(*doc_, dlg.m_keys);
}

void CHostView::OnFieldSummary() {
  if (!current_) return;
  // The rows are computed before the dialog opens and nothing is written back, so its result is
  // ignored.
  CFieldSummaryDlg dlg(plomber::FieldSummary(*current_), window());
  dlg.DoModal();
}
