; The Windows setup program of Kivro (NSIS 3, 64-bit, Unicode). The win32 build makes it (target kivro-setup):
;   makensis -DVERSION=0.1.16 -DBIN=<build>/bin -DOUTFILE=<build>/kivro-0.1.16-setup.exe packaging/windows/kivro.nsi
;
; A per-user installation (no administrator rights) into %LOCALAPPDATA%\Programs\Kivro, with a Start menu entry
; and an uninstaller listed in the user's Apps & features.
;
; Update mode: `/UPDATE /S`, as the running app starts a downloaded setup program. The setup waits until the app
; has ended (its single-instance mutex is gone), installs over it silently and starts the new version.
; The app is 64-bit only; so is its setup program.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef VERSION
  !error "VERSION is required (-DVERSION=x.y.z)"
!endif
!ifndef BIN
  !error "BIN is required: the build's bin folder"
!endif
!ifndef OUTFILE
  !define OUTFILE "kivro-${VERSION}-setup.exe"
!endif

!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define APP_ID "com.dovrelanta.kivro"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; Settings' "Start Kivro when I log in" writes a value named after the app id here.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "Kivro"
OutFile "${OUTFILE}"
; makensis runs in the script's own folder: the icon beside it.
Icon "kivro.ico"
UninstallIcon "kivro.ico"
InstallDir "$LOCALAPPDATA\Programs\Kivro"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Kivro"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Kivro setup"
VIAddVersionKey "CompanyName" "Dovrelanta"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2026 Dovrelanta. MIT License."

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var Updating

Function .onInit
  StrCpy $Updating 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/UPDATE" $1
  ${IfNot} ${Errors}
    StrCpy $Updating 1
    SetSilent silent
  ${EndIf}
FunctionEnd

; Waits up to a minute for every running Kivro of this user's session to end: the app holds the mutex for as
; long as it runs.
Function WaitForApp
  StrCpy $2 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\${APP_ID}.instance") p .r0'
    ${If} $0 P= 0
      ${Break}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    IntOp $2 $2 + 1
    ${If} $2 > 240
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
FunctionEnd

Section "Kivro" main
  SectionIn RO
  Call WaitForApp
  SetOutPath "$INSTDIR"
  File "${BIN}\kivro.exe"
  File "${BIN}\WebView2Loader.dll"
  File "${BIN}\libsodium.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Kivro.lnk" "$INSTDIR\kivro.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Kivro"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Dovrelanta"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kivro.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $Updating = 1
    Exec '"$INSTDIR\kivro.exe"'
  ${EndIf}
SectionEnd

Function .onInstSuccess
  ${If} $Updating = 0
  ${AndIfNot} ${Silent}
    Exec '"$INSTDIR\kivro.exe"'
  ${EndIf}
FunctionEnd

; The user's pets and settings (the data folder in the roaming application data) stay: a later installation
; finds them again. The start at login goes with the program, or Windows would try to start a removed program at
; every login.
Section "Uninstall"
  Call un.WaitForApp
  Delete "$SMPROGRAMS\Kivro.lnk"
  Delete "$INSTDIR\kivro.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\libsodium.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegValue HKCU "${RUN_KEY}" "${APP_ID}"
SectionEnd

Function un.WaitForApp
  StrCpy $2 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\${APP_ID}.instance") p .r0'
    ${If} $0 P= 0
      ${Break}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    IntOp $2 $2 + 1
    ${If} $2 > 240
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
FunctionEnd
