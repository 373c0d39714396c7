; An NSIS installer that adds the Quorvine MCU device database and the QV-PROBE debugger driver to
; the 8051 IDE: a recipe to copy into your own installer. It
;   1. checks that the chosen folder is the IDE's, the one that holds TOOLS.INI;
;   2. installs the database and the driver under C51\Quorvine in it;
;   3. runs "qvreg.exe -C <the folder>", hidden, to list them in TOOLS.INI, and stops with
;      qvreg's message when it fails;
;   4. writes an uninstaller that runs "qvreg.exe --uninstall" before it deletes the files, and
;      an entry in Add/Remove Programs that the uninstaller takes out again.
;
; Build it with NSIS 3 (makensis), beside qvreg.exe, QV.CDB and QV-PROBE.dll, or name them:
;   makensis -DQVREG_EXE=path\qvreg.exe -DDATABASE=path\QV.CDB -DDRIVER=path\QV-PROBE.dll qvreg-installer.nsi
;
; Exit codes (also of a silent run, /S): 0 when the files are installed and registered, 1 when
; not. A silent run shows no message; /LOG=<file> writes one line there (UTF-16LE), what was done
; or why not, for example
;   quorvine-mcu-support.exe /S /LOG=C:\Temp\quorvine.log /D=C:\IDE
;   quorvine-mcu-support.exe /S "/LOG=C:\Temp\quorvine.log" "/D=C:\Program Files\IDE"
; Both options may be quoted whole or after the "=", as shells and CreateProcess quote a path
; with spaces.
;
; The uninstaller is C51\Quorvine\uninstall.exe; it takes /S and /LOG= too. Started plainly, NSIS
; runs it from a copy of itself in the temporary folder and the started process ends at once
; with 0, before anything is done. To wait for it and get its exit code, start it in place, with
; _?= and its own folder as the last argument, unquoted even with spaces:
;   C:\IDE\C51\Quorvine\uninstall.exe /S _?=C:\IDE\C51\Quorvine
; That is the QuietUninstallString of its Add/Remove Programs entry. Run in place, it cannot
; delete its own file while it runs: a copy of it in the temporary folder waits for it to end,
; then deletes uninstall.exe and the folder.

; A 32-bit installer, as qvreg.exe is a 32-bit program: both run on every Windows from 7 on, 32-
; and 64-bit, and on ARM64 through Windows' x86 emulation.
Target x86-unicode
; TOOLS.INI often lies where only administrators may write; qvreg.exe asks for no elevation of its
; own and can change the file only where the installer's account may.
RequestExecutionLevel admin

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include Util.nsh

!define /ifndef QVREG_EXE "qvreg.exe"
!define /ifndef DATABASE "QV.CDB"
!define /ifndef DRIVER "QV-PROBE.dll"
!define /ifndef OUTFILE "quorvine-mcu-support.exe"

Name "Quorvine MCU support for the 8051 IDE"
OutFile "${OUTFILE}"
; The IDE's folder; the user picks it on the directory page.
InstallDir "C:\IDE"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The value of an option of the command line (/D=, /LOG=): "/LOG=C:\a b.log", /LOG="C:\a b.log" or
; /LOG=C:\a.log, the last running up to the next option or _?=; "" without it. NSIS itself takes
; /D= only unquoted and last, and cuts it off the command line it gives the script; GetOptions
; would keep a closing quote in the value. So the process's own command line is read.
; Usage: !insertmacro GetOption "/LOG=" $R9
!macro GetOption OPTION RESULT
  Push "${OPTION}"
  ${CallArtificialFunction} GetOption_
  Pop ${RESULT}
!macroend
!macro GetOption_
  Exch $0 ; the option, then its value
  Push $1 ; the parameters
  Push $2 ; where the option's name was found
  Push $3
  Push $4 ; the character that ends the value
  Push $5 ; the option name's length
  System::Call "kernel32::GetCommandLineW() w .r1"
  ; Without the program's name, quoted or not.
  StrCpy $3 $1 1
  ${If} $3 == '"'
    StrCpy $4 '"'
    StrCpy $2 1
  ${Else}
    StrCpy $4 " "
    StrCpy $2 0
  ${EndIf}
  ${Do}
    StrCpy $3 $1 1 $2
    ${If} $3 == ""
    ${OrIf} $3 == $4
      ${ExitDo}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  ${If} $4 == '"'
    IntOp $2 $2 + 1
  ${EndIf}
  StrCpy $1 $1 "" $2
  StrLen $5 $0
  StrCpy $2 0
  StrCpy $4 ""
  ${Do}
    StrCpy $3 $1 $5 $2
    ${If} $3 == ""
      ${ExitDo}
    ${EndIf}
    ; The name at the start, after a blank, or after a quote that follows either.
    ${If} $3 == $0
      IntOp $3 $2 - 1
      ${If} $2 == 0
        StrCpy $3 " "
      ${Else}
        StrCpy $3 $1 1 $3
      ${EndIf}
      ${If} $3 == " "
        StrCpy $4 " "
      ${ElseIf} $3 == '"'
        IntOp $3 $2 - 2
        ${If} $2 == 1
          StrCpy $4 '"'
        ${Else}
          StrCpy $3 $1 1 $3
          ${If} $3 == " "
            StrCpy $4 '"'
          ${EndIf}
        ${EndIf}
      ${EndIf}
    ${EndIf}
    ${If} $4 != ""
      ${ExitDo}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  ${If} $4 == ""
    StrCpy $0 ""
  ${Else}
    IntOp $2 $2 + $5
    StrCpy $0 $1 "" $2
    ${If} $4 == " "
      StrCpy $3 $0 1
      ${If} $3 == '"'
        StrCpy $0 $0 "" 1
        StrCpy $4 '"'
      ${EndIf}
    ${EndIf}
    ; Up to the closing quote, or unquoted up to the next option.
    StrCpy $2 0
    ${Do}
      StrCpy $3 $0 1 $2
      ${If} $3 == ""
        ${ExitDo}
      ${ElseIf} $4 == '"'
        ${If} $3 == '"'
          ${ExitDo}
        ${EndIf}
      ${ElseIf} $3 == " "
        IntOp $3 $2 + 1
        StrCpy $3 $0 3 $3
        StrCpy $5 $3 1
        ${If} $5 == "/"
        ${OrIf} $5 == '"'
        ${OrIf} $3 == "_?="
          ${ExitDo}
        ${EndIf}
      ${EndIf}
      IntOp $2 $2 + 1
    ${Loop}
    StrCpy $0 $0 $2
  ${EndIf}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
!macroend

; Writes LINE to the file that /LOG= names, if any: a silent run shows nothing.
!macro WriteLog LINE
  !insertmacro GetOption "/LOG=" $R9
  ${If} $R9 != ""
    FileOpen $R8 $R9 w
    FileWriteUTF16LE /BOM $R8 "${LINE}$\r$\n"
    FileClose $R8
  ${EndIf}
!macroend

; The Add/Remove Programs entry of the installation in FOLDER (the IDE's): one for each IDE,
; since a key's name may hold any character but the backslash.
!macro UninstallKey FOLDER RESULT
  ${WordReplace} "${FOLDER}" "\" "/" "+" ${RESULT}
  StrCpy ${RESULT} "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvine MCU support ${RESULT}"
!macroend

Function .onInit
  ; A quoted /D= ("/D=C:\Program Files\IDE"), which NSIS leaves aside.
  !insertmacro GetOption "/D=" $R0
  ${If} $R0 != ""
    StrCpy $INSTDIR $R0
  ${EndIf}
FunctionEnd

; The Next button stays off until the folder holds TOOLS.INI.
Function .onVerifyInstDir
  ${IfNot} ${FileExists} "$INSTDIR\TOOLS.INI"
    Abort
  ${EndIf}
FunctionEnd

; Shows MESSAGE and writes it to the log, then stops with exit code 1.
!macro Fail MESSAGE
  !insertmacro WriteLog "${MESSAGE}"
  MessageBox MB_ICONSTOP|MB_OK "${MESSAGE}" /SD IDOK
  SetErrorLevel 1
  Quit
!macroend

; Runs "qvreg.exe -C FOLDER ARGUMENTS" hidden, and stops the installer with qvreg's message unless
; it exits 0. FOLDER ends in no backslash, which would escape the closing quote.
!macro RunQvreg FOLDER ARGUMENTS
  InitPluginsDir
  File "/oname=$PLUGINSDIR\qvreg.exe" "${QVREG_EXE}"
  ; qvreg.exe writes its message as UTF-8, whatever the code page. nsExec::ExecToStack would
  ; decode it with the ANSI code page and garble it, so cmd.exe puts the bytes in a file, and they
  ; are decoded as UTF-8 below. cmd /c passes qvreg's exit code on; /d keeps AutoRun commands
  ; out. -C names the IDE's folder, so nothing depends on the folder cmd.exe starts in (in a
  ; network folder it would start in the Windows folder); qvreg refuses a folder without
  ; TOOLS.INI.
  SetOutPath "$PLUGINSDIR"
  Delete "$PLUGINSDIR\qvreg.txt"
  nsExec::Exec '"$SYSDIR\cmd.exe" /d /c ""$PLUGINSDIR\qvreg.exe" -C "${FOLDER}" ${ARGUMENTS} >"$PLUGINSDIR\qvreg.txt" 2>&1"'
  Pop $R0
  ${If} $R0 != 0
    ; At most the bytes whose text fits a string, in memory that ends in a zero byte.
    StrCpy $R5 ""
    ClearErrors
    FileOpen $R1 "$PLUGINSDIR\qvreg.txt" r
    ${IfNot} ${Errors}
      FileSeek $R1 0 END $R2
      FileSeek $R1 0 SET
      IntOp $R3 ${NSIS_MAX_STRLEN} - 1
      ${If} $R2 > $R3
        StrCpy $R2 $R3
      ${EndIf}
      IntOp $R3 $R2 + 1
      System::Call "kernel32::GlobalAlloc(i 0x40, p R3) p .R4"
      System::Call "kernel32::ReadFile(p R1, p R4, i R2, *i .R3, p 0)"
      FileClose $R1
      System::Call "kernel32::MultiByteToWideChar(i 65001, i 0, p R4, i -1, w .R5, i ${NSIS_MAX_STRLEN})"
      System::Call "kernel32::GlobalFree(p R4)"
    ${EndIf}
    ; The message ends in a line feed.
    ${Do}
      StrCpy $R6 $R5 1 -1
      ${If} $R6 != "$\n"
      ${AndIf} $R6 != "$\r"
        ${ExitDo}
      ${EndIf}
      StrCpy $R5 $R5 -1
    ${Loop}
    ${If} $R5 == ""
      StrCpy $R5 "qvreg.exe ended with $R0"
    ${EndIf}
    !insertmacro Fail "$R5"
  ${EndIf}
!macroend

Section "Install"
  ; A wrong folder would get a new TOOLS.INI of its own and the IDE would never see the entries.
  ${IfNot} ${FileExists} "$INSTDIR\TOOLS.INI"
    !insertmacro Fail "There is no TOOLS.INI in $INSTDIR: choose the folder of the 8051 IDE."
  ${EndIf}

  ; qvreg.exe writes only references to these files: install them first.
  SetOutPath "$INSTDIR\C51\Quorvine\CDB"
  File "/oname=QV.CDB" "${DATABASE}"
  SetOutPath "$INSTDIR\C51\Quorvine\BIN"
  File "/oname=QV-PROBE.dll" "${DRIVER}"
  WriteUninstaller "$INSTDIR\C51\Quorvine\uninstall.exe"

  ; Ask the user to close the IDE before this step: a running IDE may write its old copy back.
  ; Where it fails, the files stay: running the installer again once the cause is gone completes
  ; the work, and the uninstaller takes them out. ($INSTDIR ends in no backslash: NSIS takes it off.)
  !insertmacro RunQvreg "$INSTDIR" ""

  ; The uninstaller finds the entry by the IDE's folder as GetFullPathName gives it.
  GetFullPathName $R1 "$INSTDIR"
  !insertmacro UninstallKey "$R1" $R0
  WriteRegStr HKLM "$R0" DisplayName "Quorvine MCU support for the 8051 IDE in $INSTDIR"
  WriteRegStr HKLM "$R0" Publisher "Quorvine"
  WriteRegStr HKLM "$R0" InstallLocation "$INSTDIR\C51\Quorvine"
  WriteRegStr HKLM "$R0" UninstallString '"$INSTDIR\C51\Quorvine\uninstall.exe"'
  WriteRegStr HKLM "$R0" QuietUninstallString '"$INSTDIR\C51\Quorvine\uninstall.exe" /S _?=$INSTDIR\C51\Quorvine'
  WriteRegDWORD HKLM "$R0" NoModify 1
  WriteRegDWORD HKLM "$R0" NoRepair 1
  !insertmacro WriteLog "Installed in $INSTDIR\C51\Quorvine and registered in $INSTDIR\TOOLS.INI."
SectionEnd

; Run in place (_?=), the uninstaller's own file is in use until it ends: a copy of it, started
; with /CLEANUP=<this process's id>, waits for that, deletes the file and the folder, and ends.
Function un.onInit
  !insertmacro GetOption "/CLEANUP=" $R0
  ${If} $R0 != ""
    SetSilent silent
    System::Call "kernel32::OpenProcess(i 0x00100000, i 0, i R0) p .R1"
    ${If} $R1 P<> 0
      System::Call "kernel32::WaitForSingleObject(p R1, i 60000)"
      System::Call "kernel32::CloseHandle(p R1)"
    ${EndIf}
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    ; As NSIS does with its own copy in the temporary folder.
    Delete /REBOOTOK "$EXEPATH"
    RMDir /REBOOTOK "$EXEDIR"
    Quit
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; The uninstaller lies in C51\Quorvine of the IDE's folder.
  GetFullPathName $R7 "$INSTDIR\..\.."
  ; Takes out the entries first, so that the IDE never lists files that are gone; where that
  ; fails, the files stay.
  !insertmacro RunQvreg "$R7" "--uninstall"
  SetOutPath "$TEMP"
  Delete "$INSTDIR\CDB\QV.CDB"
  Delete "$INSTDIR\BIN\QV-PROBE.dll"
  RMDir "$INSTDIR\CDB"
  RMDir "$INSTDIR\BIN"
  !insertmacro UninstallKey "$R7" $R0
  DeleteRegKey HKLM "$R0"
  ; Started plainly, this is NSIS's copy in the temporary folder, which may delete the original.
  ${If} $EXEDIR != $INSTDIR
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
  ${Else}
    GetTempFileName $R1
    Delete "$R1"
    CreateDirectory "$R1"
    CopyFiles /SILENT "$EXEPATH" "$R1\uninstall.exe"
    System::Call "kernel32::GetCurrentProcessId() i .R2"
    Exec '"$R1\uninstall.exe" /S /CLEANUP=$R2 _?=$INSTDIR'
  ${EndIf}
  !insertmacro WriteLog "Unregistered from $R7\TOOLS.INI and removed from $INSTDIR."
SectionEnd
