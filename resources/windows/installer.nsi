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
;   QV_LOADER    WebView2Loader.dll, installed beside the program
;   QV_AGENTS    (when given) the agents script, installed beside the program as
;                quorvane-agents.js, where the program looks for it
;
; The program needs the WebView2 runtime, which Windows 10 and 11 carry. The installer looks
; for it as Microsoft documents for installers (the "pv" value of the runtime's EdgeUpdate
; client, per machine or per user) and, when it is missing, says so and offers Microsoft's
; download page; the installation goes on either way. A silent installation (/S) then ends
; with exit code 3 instead of 0.

!ifndef QV_LOADER
  !error "QV_LOADER (the WebView2Loader.dll to install) is not defined"
!endif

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
; The runtime's EdgeUpdate client, below Software of the machine (32-bit view) or of the user.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; Microsoft's page with the Evergreen runtime's installers.
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"
; A silent installation's exit code when the runtime is missing (NSIS's own are 0, 1 and 2).
!define EXIT_NO_RUNTIME 3

!include LogicLib.nsh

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

Var RuntimeVersion

; $RuntimeVersion: the runtime's version, or "" when it is not installed. This installer is a
; 64-bit program: the machine's entry, which the runtime's 32-bit updater writes, is read by
; its WOW6432Node path. An installation without administrator rights writes only the user's.
Function FindWebView2Runtime
  ReadRegStr $RuntimeVersion HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $RuntimeVersion == ""
  ${OrIf} $RuntimeVersion == "0.0.0.0"
    ReadRegStr $RuntimeVersion HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $RuntimeVersion == "0.0.0.0"
    StrCpy $RuntimeVersion ""
  ${EndIf}
FunctionEnd

Function .onInit
  Call FindWebView2Runtime
  ${If} $RuntimeVersion == ""
    ; Silent: no question, the page stays closed (IDNO).
    MessageBox MB_YESNO|MB_ICONEXCLAMATION "${PRODUCT} needs the Microsoft Edge WebView2 \
        Runtime, which is not installed on this computer. Windows 10 and 11 normally include \
        it; without it ${PRODUCT} cannot start.$\n$\nMicrosoft offers it at$\n\
        ${WEBVIEW2_DOWNLOAD}$\n$\nOpen that page now? The installation goes on either way." \
        /SD IDNO IDNO done
    ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
    done:
  ${EndIf}
FunctionEnd

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=quorvane-loomery.exe" "${QV_PROGRAM}"
  File "/oname=WebView2Loader.dll" "${QV_LOADER}"
  ; Over an earlier installation, a file this build does not bring is not left behind.
!ifdef QV_AGENTS
  File "/oname=quorvane-agents.js" "${QV_AGENTS}"
!else
  Delete "$INSTDIR\quorvane-agents.js"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; Its description (the shortcut's tooltip) says where to look when the program does not start.
  CreateShortcut "${SHORTCUT}" "$INSTDIR\quorvane-loomery.exe" "" "$INSTDIR\quorvane-loomery.exe" 0 \
      SW_SHOWNORMAL "" "If ${PRODUCT} does not start, run $\"$INSTDIR\quorvane-loomery.exe$\" \
      2>err.txt in a console: err.txt then says why."

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${QV_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "quorvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorvane-loomery.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} $RuntimeVersion == ""
  ${AndIf} ${Silent}
    SetErrorLevel ${EXIT_NO_RUNTIME}
  ${EndIf}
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
