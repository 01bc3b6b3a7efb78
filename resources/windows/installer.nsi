; The per-user installer of Quorvane Loomery, for makensis (cmake/windows_installer.cmake
; passes the defines below). It installs without administrator rights into the user's own
; programs folder, adds a Start-menu shortcut and an entry in the list of installed programs;
; its uninstaller takes away what it installed and nothing else: the user's state (roaming
; application data) and website data (local application data), both under
; com.quorvane.loomery, stay.
;
;   QV_VERSION   the program's version, "major.minor.patch"
;   QV_PROGRAM   quorvane-loomery.exe to install
;   QV_ICON      the installer's icon
;   QV_OUTFILE   the installer to write
;   QV_LOADER    (when given) WebView2Loader.dll, installed beside the program
;   QV_AGENTS    (when given) the agents script, installed beside the program as
;                quorvane-agents.js, where the program looks for it

Unicode true
; A 64-bit installer: the program is one, and a 32-bit one does not start where Windows has
; no 32-bit part.
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!define PRODUCT "Quorvane Loomery"
!define IDENTIFIER "com.quorvane.loomery"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${QV_OUTFILE}"
Icon "${QV_ICON}"
UninstallIcon "${QV_ICON}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

; The version block carries what the program's own does (resources/windows/*.rc), which has
; no copyright line.
!pragma warning disable 9100
VIProductVersion "${QV_VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "quorvane"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=0 "FileVersion" "${QV_VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${QV_VERSION}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=quorvane-loomery.exe" "${QV_PROGRAM}"
  ; Over an earlier installation, a file this build does not bring is not left behind.
!ifdef QV_LOADER
  File "/oname=WebView2Loader.dll" "${QV_LOADER}"
!else
  Delete "$INSTDIR\WebView2Loader.dll"
!endif
!ifdef QV_AGENTS
  File "/oname=quorvane-agents.js" "${QV_AGENTS}"
!else
  Delete "$INSTDIR\quorvane-agents.js"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\quorvane-loomery.exe" "" "$INSTDIR\quorvane-loomery.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${QV_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "quorvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorvane-loomery.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\quorvane-loomery.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\quorvane-agents.js"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: anything else in the folder is not ours to take.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
