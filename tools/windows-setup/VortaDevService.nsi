; The Windows setup program of the agent, built by tools/make-windows-setup from the cross
; build's dist/ folder. makensis gets VERSION, VIVERSION (four numbers), OUTFILE, ICON and GEN (the
; folder holding the generated files.nsh, unfiles.nsh and sampleini.nsh) on its command line and
; runs in dist/, so the File lines name the files relative to it.
;
; Command line, for installing many kiosks from a script (each option may be left out; option
; names in any case):
;   setup.exe /S /SERVER=host /PORT=n /DEVID=id /SSL=0|1 [/RESETINI] [/NOSTART] [/D=folder]
; /SERVER, /PORT, /DEVID and /SSL set just those keys of [Common], in a new INI (the sample) and
; in an existing one alike, through vortadevservice-config.exe (the agent's own minimal save:
; every other byte stays). /RESETINI renames an existing INI to VortaDevService.ini.bak and
; writes the sample first. /NOSTART leaves the agent stopped after the install (it starts at the
; next logon). An unknown option or a value that cannot be right (a port that is not a number
; from 1 to 65535, /SSL other than 0 or 1, an empty value) ends the setup with
; exit code 2 before anything is installed. Every run writes its steps, options and exit code
; to the setup log (SETUP_LOG below).
Unicode true
Target amd64-unicode
SetCompressor /SOLID ${COMPRESSOR}
ManifestDPIAware true
RequestExecutionLevel admin

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include TextFunc.nsh

!define APP "VortaDevService"
!define PUBLISHER "VortaWeb"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
; The agent's configuration folder: QSettings' system scope on Windows is the common
; application data folder, with the organisation and the program below it.
!define CONFIG_DIR "$APPDATA\${PUBLISHER}\${APP}"
!define TASK "${APP}"
; The setup log: every run of the setup and the uninstaller appends to it.
!define SETUP_LOG "${CONFIG_DIR}\logs\setup.log"
; An uninstall with /PURGE removes the configuration folder, so it logs here instead.
!define PURGE_LOG "$TEMP\${APP}-uninstall.log"
; Beyond this size the log starts anew (the previous one kept as setup.log.old).
!define SETUP_LOG_LIMIT 262144
; The local group Users (by its SID, the same in every language of Windows).
!define USERS_SID "S-1-5-32-545"

; The [Common] values the command line gives; empty when not given.
Var OptServer
Var OptPort
Var OptDevId
Var OptSsl
Var ResetIni
Var NoStart
Var Purge
; The open setup log (empty when it could not be opened) and the exit code the run ends with.
Var LogHandle
Var ExitCode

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
!define MUI_CUSTOMFUNCTION_ABORT OnCancel
!define MUI_CUSTOMFUNCTION_UNABORT un.OnCancel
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
LangString BadOption ${LANG_ENGLISH} "Invalid command line option $0 (expected: /S /SERVER=host /PORT=1..65535 /DEVID=id /SSL=0|1 /RESETINI /NOSTART /D=folder)."
LangString BadOption ${LANG_RUSSIAN} "Неверный параметр командной строки $0 (ожидается: /S /SERVER=адрес /PORT=1..65535 /DEVID=номер /SSL=0|1 /RESETINI /NOSTART /D=папка)."
LangString UnBadOption ${LANG_ENGLISH} "Invalid command line option $0 (expected: /S /PURGE)."
LangString UnBadOption ${LANG_RUSSIAN} "Неверный параметр командной строки $0 (ожидается: /S /PURGE)."
LangString ConfigFailed ${LANG_ENGLISH} "The connection values could not be written into ${CONFIG_DIR}\${APP}.ini (see ${SETUP_LOG})."
LangString ConfigFailed ${LANG_RUSSIAN} "Не удалось записать параметры подключения в ${CONFIG_DIR}\${APP}.ini (см. ${SETUP_LOG})."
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

; The setup log, shared by the setup program and the uninstaller: one line per step with the
; local time, in UTF-16 with a byte-order mark, so that any path or device name survives whatever
; the ANSI code page. Each line also goes to the details list of an interactive run.
!macro LOG_FUNCTIONS un
Function ${un}OpenLog
  Exch $0
  Push $1
  Push $2
  ${GetParent} $0 $1
  CreateDirectory $1
  StrCpy $2 0
  ClearErrors
  FileOpen $1 $0 r
  ${IfNot} ${Errors}
    FileSeek $1 0 END $2
    FileClose $1
  ${EndIf}
  ${If} $2 > ${SETUP_LOG_LIMIT}
    Delete "$0.old"
    Rename $0 "$0.old"
  ${EndIf}
  ClearErrors
  FileOpen $LogHandle $0 a
  ${If} ${Errors}
    StrCpy $LogHandle ""
  ${Else}
    FileSeek $LogHandle 0 END $1
    ${If} $1 == 0
      FileWriteWord $LogHandle 0xFEFF
    ${EndIf}
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Function ${un}Log
  Exch $0
  DetailPrint $0
  ${If} $LogHandle != ""
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    Push $7
    ${GetTime} "" "L" $1 $2 $3 $4 $5 $6 $7
    FileWriteUTF16LE $LogHandle "$3-$2-$1 $5:$6:$7 $0$\r$\n"
    Pop $7
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
  ${EndIf}
  Pop $0
FunctionEnd

; The last line of a run, with the exit code it ends with.
Function ${un}CloseLog
  ${If} $LogHandle != ""
    Push "finished with exit code $ExitCode"
    Call ${un}Log
    FileClose $LogHandle
    StrCpy $LogHandle ""
  ${EndIf}
FunctionEnd

; Ends the run at once for a wrong command line ($0: the message): exit code 2, the message in
; the log, in a message box when interactive and on standard error when a script captures it.
Function ${un}Refuse
  Push $0
  Call ${un}Log
  MessageBox MB_ICONSTOP|MB_OK "$0" /SD IDOK
  System::Call 'kernel32::GetStdHandle(i -12) p .r1'
  ${If} $1 P<> 0
  ${AndIf} $1 P<> -1
    StrCpy $0 "$0$\r$\n"
    System::Call 'kernel32::lstrlenA(m r0) i .r2'
    System::Call 'kernel32::WriteFile(p r1, m r0, i r2, *i .r3, p 0)'
  ${EndIf}
  StrCpy $ExitCode 2
  SetErrorLevel 2
  Call ${un}CloseLog
  Quit
FunctionEnd

; The next option of the command line's rest $R1: its name into $R2 (with the "=" when it has
; a value), its value into $R3, and $R1 moves past it; $R2 is empty at the end. An option starts
; with "/" and its value runs to the next " /", as GetOptions reads it (so a value may hold
; blanks); /D= takes the rest of the line, as it does for every NSIS setup program. A value in
; double quotes, or the whole option in them, loses them.
Function ${un}NextOption
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $R2 ""
  StrCpy $R3 ""
  ${Do}
    StrCpy $0 $R1 1
    ${If} $0 != " "
    ${AndIf} $0 != "$\t"
      ${Break}
    ${EndIf}
    StrCpy $R1 $R1 "" 1
  ${Loop}
  ${If} $R1 != ""
    StrCpy $0 $R1 3
    ${If} $0 == "/D="
      StrCpy $1 $R1
      StrCpy $R1 ""
    ${Else}
      StrLen $2 $R1
      StrCpy $3 1
      ${DoWhile} $3 < $2
        StrCpy $0 $R1 2 $3
        ${If} $0 == " /"
          ${Break}
        ${EndIf}
        StrCpy $0 $R1 3 $3
        ${If} $0 == ' "/'
          ${Break}
        ${EndIf}
        IntOp $3 $3 + 1
      ${Loop}
      StrCpy $1 $R1 $3
      StrCpy $R1 $R1 "" $3
      ; A switch (a blank before any "=") ends at the blank: "/S -x" is /S, then -x.
      StrLen $2 $1
      StrCpy $3 0
      ${DoWhile} $3 < $2
        StrCpy $0 $1 1 $3
        ${If} $0 == "="
          ${Break}
        ${ElseIf} $0 == " "
          StrCpy $0 $1 "" $3
          StrCpy $R1 "$0$R1"
          StrCpy $1 $1 $3
          ${Break}
        ${EndIf}
        IntOp $3 $3 + 1
      ${Loop}
    ${EndIf}
    ${Do}
      StrCpy $0 $1 1 -1
      ${If} $0 != " "
      ${AndIf} $0 != "$\t"
        ${Break}
      ${EndIf}
      StrCpy $1 $1 -1
    ${Loop}
    ; The whole option in double quotes, as a script passes a value with blanks.
    StrCpy $0 $1 2
    StrCpy $2 $1 1 -1
    ${If} $0 == '"/'
    ${AndIf} $2 == '"'
      StrCpy $1 $1 -1 1
    ${EndIf}
    StrLen $2 $1
    StrCpy $3 0
    ${DoWhile} $3 < $2
      StrCpy $0 $1 1 $3
      ${If} $0 == "="
        ${Break}
      ${EndIf}
      IntOp $3 $3 + 1
    ${Loop}
    ${If} $3 < $2
      IntOp $3 $3 + 1
      StrCpy $R2 $1 $3
      StrCpy $R3 $1 "" $3
      StrLen $2 $R3
      StrCpy $0 $R3 1
      StrCpy $1 $R3 1 -1
      ${If} $2 >= 2
      ${AndIf} $0 == '"'
      ${AndIf} $1 == '"'
        StrCpy $R3 $R3 -1 1
      ${EndIf}
    ${Else}
      StrCpy $R2 $1
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Ends every running agent before its files are replaced or removed. taskkill without /F
; sends WM_CLOSE, on which the agent unsubscribes and closes its link in order; it is repeated
; while the agent still has windows (it answers 0 then), for up to 15 s. What is left after that
; (a hung agent, or one in another session, which WM_CLOSE cannot reach) is ended by force.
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
  ${If} $1 > 0
    Push "running agents asked to end (taskkill, $1 times)"
  ${Else}
    Push "no agent running"
  ${EndIf}
  Call ${un}Log
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${APP}.exe'
  Pop $0
  ${If} $0 == 0
    Push "an agent that did not end in 15 s ended by force (taskkill /F)"
    Call ${un}Log
    ; Forced: the process object lingers a moment after it is told to end.
    Sleep 1000
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; A program run to its end with its output in the log: $0 the command line, $1 what it is;
; gives its exit code in $0.
Function ${un}RunLogged
  Push $2
  nsExec::ExecToStack $0
  Pop $0
  Pop $2
  ${TrimNewLines} $2 $2
  ${If} $2 != ""
    StrCpy $2 "$\r$\n$2"
  ${EndIf}
  Push "$1: exit code $0$2"
  Call ${un}Log
  Pop $2
FunctionEnd
!macroend
!insertmacro LOG_FUNCTIONS ""
!insertmacro LOG_FUNCTIONS "un."

!macro LOG_LINE text
  Push `${text}`
  !ifdef __UNINSTALL__
    Call un.Log
  !else
    Call Log
  !endif
!macroend
!define LOG "!insertmacro LOG_LINE"

; Silent first, wherever /S stands, so that a refusal of another option shows no message box
; that would wait for a click.
!macro SILENT_FIRST un
  ${GetParameters} $R1
  ${Do}
    Call ${un}NextOption
    ${If} $R2 == ""
      ${Break}
    ${ElseIf} $R2 == "/S"
      SetSilent silent
    ${EndIf}
  ${Loop}
!macroend

Function ParseOptions
  !insertmacro SILENT_FIRST ""
  ${GetParameters} $R1
  ${LOG} "command line: $R1"
  ${Do}
    Call NextOption
    ${If} $R2 == ""
      ${Break}
    ${EndIf}
    ; StrCmp, and so ==, ignores case: /s is /S.
    ${If} $R2 == "/S"
      SetSilent silent
    ${ElseIf} $R2 == "/SERVER="
      StrCmp $R3 "" bad
      StrCpy $OptServer $R3
    ${ElseIf} $R2 == "/PORT="
      ; Digits only, no leading zero, 1 to 65535.
      IntOp $0 $R3 + 0
      StrCmp "$0" "$R3" 0 bad
      IntCmp $R3 1 0 bad
      IntCmp $R3 65535 0 0 bad
      StrCpy $OptPort $R3
    ${ElseIf} $R2 == "/DEVID="
      StrCmp $R3 "" bad
      StrCpy $OptDevId $R3
    ${ElseIf} $R2 == "/SSL="
      StrCmp $R3 "0" +2
      StrCmp $R3 "1" 0 bad
      StrCpy $OptSsl $R3
    ${ElseIf} $R2 == "/RESETINI"
      StrCpy $ResetIni 1
    ${ElseIf} $R2 == "/NOSTART"
      StrCpy $NoStart 1
    ${ElseIf} $R2 == "/D="
      ; NSIS takes /D= itself, but only in upper case.
      StrCmp $R3 "" bad
      StrCpy $INSTDIR $R3
    ${ElseIf} $R2 != "/NCRC"
      Goto bad
    ${EndIf}
  ${Loop}
  ${LOG} "options: server=$OptServer port=$OptPort devid=$OptDevId ssl=$OptSsl resetini=$ResetIni nostart=$NoStart"
  Return
bad:
  StrCpy $0 "$R2$R3"
  StrCpy $0 "$(BadOption)"
  Call Refuse
FunctionEnd

Function un.ParseOptions
  !insertmacro SILENT_FIRST "un."
  ${GetParameters} $R1
  ${LOG} "command line: $R1"
  ${Do}
    Call un.NextOption
    ${If} $R2 == ""
      ${Break}
    ${ElseIf} $R2 == "/S"
      SetSilent silent
    ${ElseIf} $R2 == "/PURGE"
      StrCpy $Purge 1
    ${ElseIf} $R2 != "/NCRC"
      StrCpy $0 "$R2$R3"
      StrCpy $0 "$(UnBadOption)"
      Call un.Refuse
    ${EndIf}
  ${Loop}
FunctionEnd

Function .onInit
  SetShellVarContext all
  SetRegView 64
  StrCpy $ExitCode 0
  Push "${SETUP_LOG}"
  Call OpenLog
  ${LOG} "${APP} ${VERSION} setup started"
  Call ParseOptions
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    ${LOG} "$(NeedAdmin)"
    MessageBox MB_ICONSTOP|MB_OK "$(NeedAdmin)" /SD IDOK
    StrCpy $ExitCode 740
    SetErrorLevel 740
    Call CloseLog
    Quit
  ${EndIf}
  ${If} ${Silent}
    ${LOG} "silent run"
  ${Else}
    ${LOG} "interactive run"
  ${EndIf}
FunctionEnd

Function OnCancel
  StrCpy $ExitCode 1
  ${LOG} "cancelled"
  Call CloseLog
FunctionEnd

Function .onInstSuccess
  Call CloseLog
FunctionEnd

Function .onInstFailed
  StrCpy $ExitCode 2
  Call CloseLog
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
  ${GetParameters} $R1
  ClearErrors
  ${GetOptions} $R1 "/CLEANUP" $0
  ${IfNot} ${Errors}
    Call un.RemoveUninstaller
    Quit
  ${EndIf}
  StrCpy $ExitCode 0
  Push "${SETUP_LOG}"
  Call un.OpenLog
  ${LOG} "${APP} ${VERSION} uninstaller started in $EXEDIR"
  Call un.ParseOptions
  ${If} $Purge == 1
    ; The configuration folder goes, the setup log with it: the rest of this run is logged here.
    ${LOG} "/PURGE: the configuration folder is removed; this run goes on in ${PURGE_LOG}"
    Call un.CloseLog
    Push "${PURGE_LOG}"
    Call un.OpenLog
    ${LOG} "${APP} ${VERSION} uninstaller, /PURGE, started in $EXEDIR"
  ${EndIf}
FunctionEnd

; The copy that removes the uninstaller left in the install folder once it has ended (for up to
; 30 s), then the folder if it is empty, then itself at the next restart.
Function un.RemoveUninstaller
  StrCpy $1 0
  ${Do}
    Delete "$INSTDIR\uninstall.exe"
    ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
    ${OrIf} $1 >= 120
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    Sleep 250
  ${Loop}
  RMDir "$INSTDIR"
  Delete /REBOOTOK "$EXEPATH"
FunctionEnd

Function un.OnCancel
  StrCpy $ExitCode 1
  ${LOG} "cancelled"
  Call un.CloseLog
FunctionEnd

Function un.onUninstSuccess
  Call un.CloseLog
FunctionEnd

Function un.onUninstFailed
  StrCpy $ExitCode 2
  Call un.CloseLog
FunctionEnd

; One value for vortadevservice-config's command line ($0), quoted as the Windows argument rules
; read it back: a double quote escaped, a trailing backslash doubled.
Function QuoteArgument
  ${WordReplace} $0 '"' '\"' "+" $0
  StrCpy $1 $0 1 -1
  ${If} $1 == "\"
    StrCpy $0 "$0\"
  ${EndIf}
  StrCpy $0 '"$0"'
FunctionEnd

; The connection values given on the command line into [Common] of the INI, new or existing:
; only those keys change (the agent's own minimal save, in the file's encoding and line ends).
Function ApplyOptions
  StrCpy $2 ""
  ${If} $OptServer != ""
    StrCpy $0 $OptServer
    Call QuoteArgument
    StrCpy $2 "$2 --server $0"
  ${EndIf}
  ${If} $OptPort != ""
    StrCpy $2 "$2 --port $OptPort"
  ${EndIf}
  ${If} $OptDevId != ""
    StrCpy $0 $OptDevId
    Call QuoteArgument
    StrCpy $2 "$2 --devid $0"
  ${EndIf}
  ${If} $OptSsl != ""
    StrCpy $2 "$2 --ssl $OptSsl"
  ${EndIf}
  ${If} $2 == ""
    ${LOG} "no connection values on the command line: [Common] stays as it is"
    Return
  ${EndIf}
  StrCpy $0 '"$INSTDIR\vortadevservice-config.exe"$2 --file "${CONFIG_DIR}\${APP}.ini"'
  StrCpy $1 "vortadevservice-config$2"
  Call RunLogged
  ${If} $0 != 0
    MessageBox MB_ICONEXCLAMATION|MB_OK "$(ConfigFailed)" /SD IDOK
    StrCpy $ExitCode 1
    SetErrorLevel 1
  ${EndIf}
FunctionEnd

Section "${APP}" SecMain
  SectionIn RO
  ${LOG} "installing ${APP} ${VERSION} into $INSTDIR"
  Call StopAgent

  !include "${GEN}/files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${LOG} "files installed"

  ; The configuration folder and the sample INI, only when there is none (or /RESETINI says
  ; so): an operator's file and the logs beside it are otherwise never replaced. FileWrite
  ; converts to the ANSI code page, which is what the agent reads the file in.
  CreateDirectory "${CONFIG_DIR}\logs"
  ${If} $ResetIni == 1
  ${AndIf} ${FileExists} "${CONFIG_DIR}\${APP}.ini"
    Delete "${CONFIG_DIR}\${APP}.ini.bak"
    Rename "${CONFIG_DIR}\${APP}.ini" "${CONFIG_DIR}\${APP}.ini.bak"
    ${LOG} "/RESETINI: the INI renamed to ${APP}.ini.bak"
  ${EndIf}
  ${IfNot} ${FileExists} "${CONFIG_DIR}\${APP}.ini"
    ClearErrors
    FileOpen $0 "${CONFIG_DIR}\${APP}.ini" w
    ${IfNot} ${Errors}
      !include "${GEN}/sampleini.nsh"
      FileClose $0
      ${LOG} "the sample INI written to ${CONFIG_DIR}\${APP}.ini"
    ${Else}
      ${LOG} "the sample INI could not be written to ${CONFIG_DIR}\${APP}.ini"
    ${EndIf}
  ${Else}
    ${LOG} "the INI ${CONFIG_DIR}\${APP}.ini kept"
  ${EndIf}
  Call ApplyOptions
  ; The operator's account saves the INI from the window or Notepad, which writes a new file
  ; beside the old one: Users get modify rights on the folder and everything in it.
  StrCpy $0 '"$SYSDIR\icacls.exe" "${CONFIG_DIR}" /grant *${USERS_SID}:(OI)(CI)M /T /C /Q'
  StrCpy $1 "icacls, modify rights for Users"
  Call RunLogged
  ${If} $0 != 0
    ${LOG} "$(AclFailed)"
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
  ${LOG} "Start-menu entries created in $SMPROGRAMS\${APP}"

  Call RegisterLogonTask

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP}.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; _?= runs the uninstaller in place rather than from a copy that returns at once, so a script
  ; that waits for it waits until it has finished.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${LOG} "Add/Remove Programs entry written"

  ${If} $NoStart != 1
    Call StartAgent
  ${Else}
    ${LOG} "/NOSTART: the agent starts at the next logon"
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
    Exec '"$INSTDIR\${APP}.exe" --supervise'
    ${LOG} "the agent started (under wine: the task's command run directly)"
    Return
  ${EndIf}
  StrCpy $0 '"$SYSDIR\schtasks.exe" /Run /TN "${TASK}"'
  StrCpy $1 "schtasks /Run, the agent started as the logon task"
  Call RunLogged
  ${If} $0 != 0
    ${LOG} "$(StartFailed)"
  ${EndIf}
FunctionEnd

; The start at logon: a scheduled task with a logon trigger for the group Users, so it runs in
; the session of whoever logs on, without raised rights and without a window. It runs the
; supervisor (--supervise), which starts the agent and starts it again after a crash or a hang;
; StopAgent's taskkill reaches both, as both are VortaDevService.exe. A task (unlike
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
  FileWriteUTF16LE $0 '      <Arguments>--supervise</Arguments>$\r$\n'
  FileWriteUTF16LE $0 '      <WorkingDirectory>$1</WorkingDirectory>$\r$\n'
  FileWriteUTF16LE $0 '    </Exec>$\r$\n'
  FileWriteUTF16LE $0 '  </Actions>$\r$\n'
  FileWriteUTF16LE $0 '</Task>$\r$\n'
  FileClose $0
  StrCpy $0 '"$SYSDIR\schtasks.exe" /Create /TN "${TASK}" /XML "$INSTDIR\logon-task.xml" /F'
  StrCpy $1 "schtasks /Create, the logon task"
  Call RunLogged
  ${If} $0 != 0
    ${LOG} "$(TaskFailed)"
    MessageBox MB_ICONEXCLAMATION|MB_OK "$(TaskFailed)" /SD IDOK
    StrCpy $ExitCode 1
    SetErrorLevel 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ${LOG} "uninstalling from $INSTDIR"
  Call un.StopAgent
  StrCpy $0 '"$SYSDIR\schtasks.exe" /Delete /TN "${TASK}" /F'
  StrCpy $1 "schtasks /Delete, the logon task"
  Call un.RunLogged
  Delete "$SMPROGRAMS\${APP}.lnk"
  RMDir /r "$SMPROGRAMS\${APP}"
  ${LOG} "Start-menu entries removed"

  ; Only the files this setup program put there: the folder may hold an operator's own files.
  ; The configuration folder, with the INI and the logs, stays unless /PURGE says otherwise.
  !include "${GEN}/unfiles.nsh"
  Delete "$INSTDIR\logon-task.xml"
  ${LOG} "files removed from $INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${LOG} "Add/Remove Programs entry removed"
  ${If} $Purge == 1
    RMDir /r "${CONFIG_DIR}"
    RMDir "$APPDATA\${PUBLISHER}"
    ${If} ${FileExists} "${CONFIG_DIR}\*.*"
      ${LOG} "/PURGE: ${CONFIG_DIR} could not be removed whole"
      StrCpy $ExitCode 1
      SetErrorLevel 1
    ${Else}
      ${LOG} "/PURGE: ${CONFIG_DIR} removed (INI, logs, lock file)"
    ${EndIf}
  ${EndIf}

  ; Run in place (_?=, as QuietUninstallString runs it) this program cannot delete its own
  ; file while it runs: a copy of it in the temporary folder removes the file, and the folder
  ; when nothing else is left there, as soon as this process has ended.
  ClearErrors
  Delete "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    CopyFiles /SILENT "$EXEPATH" "$TEMP\${APP}-cleanup.exe"
    Exec '"$TEMP\${APP}-cleanup.exe" /CLEANUP _?=$INSTDIR'
    ${LOG} "uninstall.exe and the empty folder are removed as this run ends"
  ${Else}
    RMDir "$INSTDIR"
  ${EndIf}
SectionEnd
