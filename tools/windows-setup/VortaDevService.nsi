; The Windows setup program of the agent, built by tools/make-windows-setup from the cross
; build's dist/ folder. makensis gets VERSION, VIVERSION (four numbers), OUTFILE, ICON and GEN (the
; folder holding the generated files.nsh, unfiles.nsh, sampleini.nsh and sampledefaults.nsh) on
; its command line and runs in dist/, so the File lines name the files relative to it.
;
; Command line, for installing many kiosks from a script (each option may be left out):
;   setup.exe /S /SERVER=host /PORT=n /DEVID=id /SSL=0|1 [/RESETINI] [/NOSTART] [/D=folder]
; /SERVER, /PORT, /DEVID and /SSL go into the INI the setup writes when there is none yet;
; an existing INI is kept as it is, unless /RESETINI is given: then it is renamed to
; VortaDevService.ini.bak and a new one is written. /NOSTART leaves the agent stopped after the
; install (it starts at the next logon). A value that cannot be right (a port that is not a
; number from 1 to 65535, /SSL other than 0 or 1, an empty value) ends the setup with exit code
; 2 before anything is installed.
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
; The local group Users (by its SID, the same in every language of Windows).
!define USERS_SID "S-1-5-32-545"

; The [Common] values the new INI gets: the sample's, or the command line's.
Var IniServerUrl
Var IniServerPort
Var IniDevID
Var IniUseSSL
Var ResetIni
Var NoStart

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
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright 2022-2026 ${PUBLISHER} and the ${APP} authors. Apache License 2.0"

!define MUI_ABORTWARNING
; The programs' icon (ICON, from the command line) for the setup program and the uninstaller.
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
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
LangString BadOption ${LANG_ENGLISH} "Invalid command line option $0 (expected: /SERVER=host /PORT=1..65535 /DEVID=id /SSL=0|1)."
LangString BadOption ${LANG_RUSSIAN} "Неверный параметр командной строки $0 (ожидается: /SERVER=адрес /PORT=1..65535 /DEVID=номер /SSL=0|1)."
LangString AclFailed ${LANG_ENGLISH} "The Users group could not be given write access to ${CONFIG_DIR} (icacls exit code $0)."
LangString AclFailed ${LANG_RUSSIAN} "Не удалось дать группе «Пользователи» право записи в ${CONFIG_DIR} (код icacls $0)."
LangString StartFailed ${LANG_ENGLISH} "The agent could not be started now; it starts at the next logon."
LangString StartFailed ${LANG_RUSSIAN} "Агент не удалось запустить сейчас; он запустится при следующем входе в систему."
LangString LogsShortcut ${LANG_ENGLISH} "${APP} logs"
LangString LogsShortcut ${LANG_RUSSIAN} "Журналы ${APP}"
LangString HelpShortcut ${LANG_ENGLISH} "${APP} help"
LangString HelpShortcut ${LANG_RUSSIAN} "Справка ${APP}"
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

; One option's value into $1, or nothing when the option is absent; $0 names the option.
!macro OPTION_VALUE name
  StrCpy $0 "/${name}="
  ClearErrors
  ${GetOptions} $R0 "$0" $1
!macroend

Function ParseOptions
  ${GetParameters} $R0
  !include "${GEN}/sampledefaults.nsh"
  !insertmacro OPTION_VALUE SERVER
  ${IfNot} ${Errors}
    StrCmp $1 "" bad
    StrCpy $IniServerUrl $1
  ${EndIf}
  !insertmacro OPTION_VALUE PORT
  ${IfNot} ${Errors}
    ; Digits only, no leading zero, 1 to 65535.
    IntOp $2 $1 + 0
    StrCmp "$2" "$1" 0 bad
    IntCmp $1 1 0 bad
    IntCmp $1 65535 0 0 bad
    StrCpy $IniServerPort $1
  ${EndIf}
  !insertmacro OPTION_VALUE DEVID
  ${IfNot} ${Errors}
    StrCmp $1 "" bad
    StrCpy $IniDevID $1
  ${EndIf}
  !insertmacro OPTION_VALUE SSL
  ${IfNot} ${Errors}
    ${If} $1 == "1"
      StrCpy $IniUseSSL "true"
    ${ElseIf} $1 == "0"
      StrCpy $IniUseSSL "false"
    ${Else}
      Goto bad
    ${EndIf}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/RESETINI" $1
  ${IfNot} ${Errors}
    StrCpy $ResetIni 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/NOSTART" $1
  ${IfNot} ${Errors}
    StrCpy $NoStart 1
  ${EndIf}
  Return
bad:
  StrCpy $0 "$0$1"
  MessageBox MB_ICONSTOP|MB_OK "$(BadOption)" /SD IDOK
  SetErrorLevel 2
  Quit
FunctionEnd

Function .onInit
  SetShellVarContext all
  SetRegView 64
  Call ParseOptions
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

  ; The configuration folder and a sample INI with the command line's values, only when there
  ; is none (or /RESETINI says so): an operator's file and the logs beside it are otherwise never
  ; replaced. FileWrite converts to the ANSI code page, which is what the agent reads the file in.
  CreateDirectory "${CONFIG_DIR}\logs"
  ${If} $ResetIni == 1
  ${AndIf} ${FileExists} "${CONFIG_DIR}\${APP}.ini"
    Delete "${CONFIG_DIR}\${APP}.ini.bak"
    Rename "${CONFIG_DIR}\${APP}.ini" "${CONFIG_DIR}\${APP}.ini.bak"
  ${EndIf}
  ${IfNot} ${FileExists} "${CONFIG_DIR}\${APP}.ini"
    ClearErrors
    FileOpen $0 "${CONFIG_DIR}\${APP}.ini" w
    ${IfNot} ${Errors}
      !include "${GEN}/sampleini.nsh"
      FileClose $0
    ${EndIf}
  ${EndIf}
  ; The operator's account saves the INI from the window or Notepad, which writes a new file
  ; beside the old one: Users get modify rights on the folder and everything in it.
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "${CONFIG_DIR}" /grant *${USERS_SID}:(OI)(CI)M /T /C /Q'
  Pop $0
  ${If} $0 != 0
    DetailPrint "$(AclFailed)"
  ${EndIf}

  ; The Start-menu folder: the operator window (started in the install folder, where readme.txt
  ; is), the logs folder and the help text. The single shortcut of earlier versions goes.
  Delete "$SMPROGRAMS\${APP}.lnk"
  RMDir /r "$SMPROGRAMS\${APP}"
  CreateDirectory "$SMPROGRAMS\${APP}"
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\${APP}\${APP}.lnk" "$INSTDIR\${APP}.exe" "-gui" "$INSTDIR\${APP}.exe" 0 \
    SW_SHOWNORMAL "" "$(ShortcutText)"
  CreateShortcut "$SMPROGRAMS\${APP}\$(LogsShortcut).lnk" "${CONFIG_DIR}\logs"
  CreateShortcut "$SMPROGRAMS\${APP}\$(HelpShortcut).lnk" "$INSTDIR\readme.txt"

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

  ${If} $NoStart != 1
    Call StartAgent
  ${EndIf}
SectionEnd

; The agent again, after StopAgent ended it, as the logged-on user and not with the setup's
; raised rights: the task scheduler runs the logon task on demand, in the session of whoever is
; logged on (also when a deployment tool runs the setup as SYSTEM); with nobody logged on it
; starts at the next logon. Under wine, whose schtasks answers /Run with success but runs
; nothing, and which has neither sessions nor raised rights, the setup starts the task's
; command itself, in the task's folder.
Function StartAgent
  System::Call 'kernel32::GetModuleHandle(t "ntdll.dll") p .r1'
  System::Call 'kernel32::GetProcAddress(p r1, m "wine_get_version") p .r2'
  ${If} $2 P<> 0
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\${APP}.exe"'
    Return
  ${EndIf}
  nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Run /TN "${TASK}"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "$(StartFailed)"
  ${EndIf}
FunctionEnd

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
  RMDir /r "$SMPROGRAMS\${APP}"

  ; Only the files this setup program put there: the folder may hold an operator's own files.
  ; The configuration folder, with the INI and the logs, stays.
  !include "${GEN}/unfiles.nsh"
  Delete "$INSTDIR\logon-task.xml"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
