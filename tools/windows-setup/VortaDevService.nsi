; The Windows setup program of the agent, built by tools/make-windows-setup from the cross
; build's dist/ folder. makensis gets VERSION, VIVERSION (four numbers), OUTFILE and GEN (the
; folder holding the generated files.nsh, unfiles.nsh and sampleini.nsh) on its command line and
; runs in dist/, so the File lines name the files relative to it.
Unicode true
Target amd64-unicode
SetCompressor /SOLID ${COMPRESSOR}
ManifestDPIAware true
RequestExecutionLevel admin

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

!define APP "VortaDevService"
!define PUBLISHER "VortaWeb"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
; The agent's configuration folder: QSettings' system scope on Windows is the common
; application data folder, with the organisation and the program below it.
!define CONFIG_DIR "$APPDATA\${PUBLISHER}\${APP}"
!define TASK "${APP}"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP}"
; An upgrade goes where the last install went, /D= included, unless /D= says otherwise.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VIVERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${APP}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ABORTWARNING
; The project's licence; the third-party components' licences and the source offer for Qt are
; in THIRD-PARTY-NOTICES.txt, installed beside the programs.
!define MUI_LICENSEPAGE_TEXT_BOTTOM "$(LicenceBottom)"
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The first language is the fallback; a Russian Windows gets Russian.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

LangString LicenceBottom ${LANG_ENGLISH} "${APP} is licensed under the Apache License 2.0. The licences of Qt and of the compiler's runtime, and where to get Qt's source code, are in THIRD-PARTY-NOTICES.txt in the install folder."
LangString LicenceBottom ${LANG_RUSSIAN} "${APP} распространяется по лицензии Apache 2.0. Лицензии Qt и библиотек компилятора, а также где получить исходный код Qt, — в файле THIRD-PARTY-NOTICES.txt в папке установки."
LangString NeedAdmin ${LANG_ENGLISH} "Administrator rights are needed to install ${APP}."
LangString NeedAdmin ${LANG_RUSSIAN} "Для установки ${APP} нужны права администратора."
LangString TaskFailed ${LANG_ENGLISH} "The start at logon could not be registered (schtasks exit code $0)."
LangString TaskFailed ${LANG_RUSSIAN} "Не удалось зарегистрировать запуск при входе в систему (код schtasks $0)."
LangString ShortcutText ${LANG_ENGLISH} "${APP}: the operator window"
LangString ShortcutText ${LANG_RUSSIAN} "${APP}: окно настроек"

; Ends every running agent before its files are replaced or removed. taskkill without /F
; sends WM_CLOSE, on which the agent unsubscribes and closes its link in order; it is repeated
; while the agent still has windows (it answers 0 then), for up to 15 s. What is left after that
; (a hung agent, or one in another session, which WM_CLOSE cannot reach) is ended by force.
!macro STOP_AGENT un
Function ${un}StopAgent
  Push $0
  Push $1
  StrCpy $1 0
  ${Do}
    nsExec::Exec '"$SYSDIR\taskkill.exe" /IM ${APP}.exe'
    Pop $0
    ${If} $0 != 0
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= 60
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${APP}.exe'
  Pop $0
  ${If} $0 == 0
    ; Forced: the process object lingers a moment after it is told to end.
    Sleep 1000
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro STOP_AGENT ""
!insertmacro STOP_AGENT "un."

Function .onInit
  SetShellVarContext all
  SetRegView 64
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_ICONSTOP|MB_OK "$(NeedAdmin)" /SD IDOK
    SetErrorLevel 740
    Quit
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "${APP}" SecMain
  SectionIn RO
  Call StopAgent

  !include "${GEN}/files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The configuration folder and a sample INI, only when there is none: an operator's file and
  ; the logs beside it are never replaced. FileWrite converts to the ANSI code page, which is
  ; what the agent reads the file in.
  CreateDirectory "${CONFIG_DIR}"
  ${IfNot} ${FileExists} "${CONFIG_DIR}\${APP}.ini"
    ClearErrors
    FileOpen $0 "${CONFIG_DIR}\${APP}.ini" w
    ${IfNot} ${Errors}
      !include "${GEN}/sampleini.nsh"
      FileClose $0
    ${EndIf}
  ${EndIf}

  ; The operator window, started in the install folder (where readme.txt is).
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\${APP}.exe" "-gui" "$INSTDIR\${APP}.exe" 0 \
    SW_SHOWNORMAL "" "$(ShortcutText)"

  Call RegisterLogonTask

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP}.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; The start at logon: a scheduled task with a logon trigger for the group Users, so it runs in
; the session of whoever logs on, without raised rights and without a window. A task (unlike
; the Run key) has a working folder, the install folder, where the agent finds readme.txt; no
; time limit (the default ends a task after 72 hours); normal priority (a task's default is
; below normal). schtasks takes such a task only as XML; UTF-16 carries any install path. The
; definition stays in the install folder, for an administrator to read or register again.
Function RegisterLogonTask
  ${WordReplace} "$INSTDIR" "&" "&amp;" "+" $1
  FileOpen $0 "$INSTDIR\logon-task.xml" w
  FileWriteWord $0 0xFEFF
  FileWriteUTF16LE $0 '<?xml version="1.0" encoding="UTF-16"?>$\r$\n'
  FileWriteUTF16LE $0 '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">$\r$\n'
  FileWriteUTF16LE $0 '  <RegistrationInfo>$\r$\n'
  FileWriteUTF16LE $0 '    <Author>${PUBLISHER}</Author>$\r$\n'
  FileWriteUTF16LE $0 '    <Description>${APP}: the device agent, started at logon without a window</Description>$\r$\n'
  FileWriteUTF16LE $0 '  </RegistrationInfo>$\r$\n'
  FileWriteUTF16LE $0 '  <Triggers>$\r$\n'
  FileWriteUTF16LE $0 '    <LogonTrigger>$\r$\n'
  FileWriteUTF16LE $0 '      <Enabled>true</Enabled>$\r$\n'
  FileWriteUTF16LE $0 '    </LogonTrigger>$\r$\n'
  FileWriteUTF16LE $0 '  </Triggers>$\r$\n'
  FileWriteUTF16LE $0 '  <Principals>$\r$\n'
  FileWriteUTF16LE $0 '    <Principal id="Author">$\r$\n'
  FileWriteUTF16LE $0 '      <GroupId>S-1-5-32-545</GroupId>$\r$\n'
  FileWriteUTF16LE $0 '      <RunLevel>LeastPrivilege</RunLevel>$\r$\n'
  FileWriteUTF16LE $0 '    </Principal>$\r$\n'
  FileWriteUTF16LE $0 '  </Principals>$\r$\n'
  FileWriteUTF16LE $0 '  <Settings>$\r$\n'
  FileWriteUTF16LE $0 '    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>$\r$\n'
  FileWriteUTF16LE $0 '    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>$\r$\n'
  FileWriteUTF16LE $0 '    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>$\r$\n'
  FileWriteUTF16LE $0 '    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>$\r$\n'
  FileWriteUTF16LE $0 '    <Priority>5</Priority>$\r$\n'
  FileWriteUTF16LE $0 '    <Enabled>true</Enabled>$\r$\n'
  FileWriteUTF16LE $0 '  </Settings>$\r$\n'
  FileWriteUTF16LE $0 '  <Actions Context="Author">$\r$\n'
  FileWriteUTF16LE $0 '    <Exec>$\r$\n'
  FileWriteUTF16LE $0 '      <Command>"$1\${APP}.exe"</Command>$\r$\n'
  FileWriteUTF16LE $0 '      <WorkingDirectory>$1</WorkingDirectory>$\r$\n'
  FileWriteUTF16LE $0 '    </Exec>$\r$\n'
  FileWriteUTF16LE $0 '  </Actions>$\r$\n'
  FileWriteUTF16LE $0 '</Task>$\r$\n'
  FileClose $0
  nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Create /TN "${TASK}" /XML "$INSTDIR\logon-task.xml" /F'
  Pop $0
  ${If} $0 != 0
    DetailPrint "$(TaskFailed)"
    MessageBox MB_ICONEXCLAMATION|MB_OK "$(TaskFailed)" /SD IDOK
    SetErrorLevel 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.StopAgent
  nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Delete /TN "${TASK}" /F'
  Pop $0
  Delete "$SMPROGRAMS\${APP}.lnk"

  ; Only the files this setup program put there: the folder may hold an operator's own files.
  ; The configuration folder, with the INI and the logs, stays.
  !include "${GEN}/unfiles.nsh"
  Delete "$INSTDIR\logon-task.xml"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
