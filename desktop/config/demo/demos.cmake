# The configuration manager's demonstrations as the README gives them:
# the FTP loads and the makers' loads (vsftpd part as root), New-Environ,
# Import and the wizard (the wizard part as root, in a namespace), and the
# Screen Watcher and Terminal Messenger against simulated terminals in
# namespaces (root).
zel_demo_test(NAME corvala_ftp_and_loads_demo NEW
  COMMAND desktop/config/demo/ftp_and_loads_demo.sh @BUILD@ @OUT@
  PROPERTIES LABELS "desktop;e2e" TIMEOUT 300
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
zel_demo_test(NAME corvala_environ_import_wizard_demo NEW
  COMMAND desktop/config/demo/environ_import_wizard_demo.sh @BUILD@ @OUT@
  PROPERTIES LABELS "desktop;e2e" TIMEOUT 300
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
zel_demo_test(NAME corvala_watcher_messenger_demo NEW
  COMMAND desktop/config/demo/watcher_messenger_demo.sh @BUILD@ @OUT@
  PROPERTIES LABELS "desktop;e2e" TIMEOUT 300 SKIP_RETURN_CODE 77
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
# The gallery of the desktop's windows with the layout check of each (the
# management control's pictures as root, its server in a namespace the
# script makes): every picture taken.
zel_demo_test(NAME desktop_gallery_demo NEW
  COMMAND desktop/demo/gallery.sh @BUILD@ @OUT@
  PROPERTIES LABELS "desktop;e2e" TIMEOUT 600
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
# The README's cradle example as it writes it: a device made by devsim, the
# Cradle value, corvala in a copy of the home, the steps through to the
# emulator's console window on the device, and every start's exit line.
zel_demo_test(NAME corvala_cradle_example_demo NEW
  COMMAND desktop/config/demo/cradle_example_demo.sh @BUILD@ @OUT@
  PROPERTIES LABELS "desktop;e2e;h58" TIMEOUT 300
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
