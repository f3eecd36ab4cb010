// The serial transfer kinds of the File Transfer dialog and their rows in
// the Terminal Loader's dispatch table (see serial_transfer_dlg.h).
#include "serial_transfer_dlg.h"

#include <type_traits>

#include "config_home.h"
#include "corvala_doc.h"
#include "platform/gui.h"
#include "platform/msgbox.h"
#include "terminal_loader_dlg.h"

namespace {

// Bound of a hand-over to the window thread (it never waits for the worker
// while the worker runs, so this is only a guard).
constexpr uint32_t kGuiWaitMs = 10000;

}  // namespace

CSerialTransferDlgBase::CSerialTransferDlgBase(int sending, int port, int baudRate, int responseBaudRate,
                                               const CTransferList* fileList, QWidget* parent)
    : CFileTransferDlg(sending, port, baudRate, responseBaudRate, parent), m_fileList(fileList) {}

void CSerialTransferDlgBase::ShowInstructions(const std::string& text) {
  // QDialog's own hide would end the modal loop that DoModal runs; the
  // widget's hide and show keep it running.
  plat::gui::run_sync([this] { QWidget::setVisible(false); }, kGuiWaitMs);
  plat::message_box(text, kCorvalaTitle, plat::MB_OK);
  plat::gui::run_sync([this] { QWidget::setVisible(true); }, kGuiWaitMs);
}

ModemTransferParams CSerialTransferDlgBase::Params() const {
  ModemTransferParams p;
  p.sending = m_sending != 0;
  p.port = m_port;
  p.baudRate = m_baudRate;
  p.responseBaudRate = m_responseBaudRate;
  p.files = m_fileList;
  if (auto home = ConfigHomeFolder()) p.home = *home;
  return p;
}

void CSerialTransferDlgBase::TakeResult(const ModemTransferResult& r) {
  m_errorCode = r.errorCode;
  m_succeeded = r.succeeded;
}

CSerialDaemonTransferDlg::CSerialDaemonTransferDlg(int sending, int port, int baudRate, int responseBaudRate,
                                                   const CTransferList* fileList, int programLoad, bool hardwareFlow,
                                                   QWidget* parent)
    : CSerialTransferDlgBase(sending, port, baudRate, responseBaudRate, fileList, parent),
      m_programLoad(programLoad),
      m_hardwareFlow(hardwareFlow) {}

void CSerialDaemonTransferDlg::Transfer() {
  CSerialDaemonTransfer work(*this, m_port, m_baudRate, m_fileList, m_programLoad, m_hardwareFlow);
  work.Transfer();
  m_errorCode = work.m_errorCode;
  m_succeeded = work.m_succeeded;
}

namespace {

// Runs one protocol kind modally for the load; its end code is the load's
// result (IDOK 1, IDCANCEL 2).
template <class Kind>
int run_kind(CTerminalLoaderDlg& loader, const LoadContext& c) {
  Kind dlg(loader.m_sending ? 1 : 0, loader.m_port, c.serialBaud, c.responseBaud, &loader.m_loadList,
           loader.LoadParent());
  if constexpr (std::is_same_v<Kind, CYmodemTransferDlg>) {
    if (loader.m_manufacturer == "CompSee") dlg.m_hardwareHandshake = false;
  }
  return dlg.DoModal();
}

}  // namespace

void InstallSerialTransferKinds() {
  auto& table = LoadProcedures();
  table["XMODEM"] = run_kind<CXmodemTransferDlg>;
  table["YMODEM"] = run_kind<CYmodemTransferDlg>;
  table["YMODEMBATCH"] = run_kind<CYmodemBatchTransferDlg>;
  table["ZMODEM"] = run_kind<CZmodemTransferDlg>;
}
