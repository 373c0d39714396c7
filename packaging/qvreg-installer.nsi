; An NSIS installer that adds the Quorvine MCU device database and the QV-PROBE debugger driver to
; the 8051 IDE: a recipe to copy into your own installer. It
;   1. checks that the chosen folder is the IDE's, the one that holds TOOLS.INI;
;   2. installs the database and the driver under C51\Quorvine in it;
;   3. runs qvreg.exe there, hidden, to list them in TOOLS.INI, and stops with qvreg's message
;      when it fails;
;   4. writes an uninstaller that runs "qvreg.exe --uninstall" before it deletes the files.
;
; Build it with NSIS 3 (makensis), beside qvreg.exe, QV.CDB and QV-PROBE.dll, or name them:
;   makensis -DQVREG_EXE=path\qvreg.exe -DDATABASE=path\QV.CDB -DDRIVER=path\QV-PROBE.dll qvreg-installer.nsi
;
; Exit codes (also of a silent run, /S): 0 when the files are installed and registered, 1 when
; not. A silent run shows no message; /LOG=<file> writes it there (UTF-16LE), for example
;   quorvine-mcu-support.exe /S /LOG=C:\Temp\quorvine.log /D=C:\IDE
; (/D= must come last).

; A 32-bit installer, as qvreg.exe is a 32-bit program: both run on every Windows from 7 on, 32-
; and 64-bit, and on ARM64 through Windows' x86 emulation.
Target x86-unicode
; TOOLS.INI often lies where only administrators may write; qvreg.exe asks for no elevation of its
; own and can change the file only where the installer's account may.
RequestExecutionLevel admin

!include LogicLib.nsh
!include FileFunc.nsh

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

; The Next button stays off until the folder holds TOOLS.INI.
Function .onVerifyInstDir
  ${IfNot} ${FileExists} "$INSTDIR\TOOLS.INI"
    Abort
  ${EndIf}
FunctionEnd

; Shows MESSAGE, and writes it to the file that /LOG= names, if any (a silent run shows nothing);
; then stops with exit code 1.
!macro Fail MESSAGE
  ClearErrors
  ${GetOptions} $CMDLINE "/LOG=" $R9
  ${IfNot} ${Errors}
    FileOpen $R8 $R9 w
    FileWriteUTF16LE /BOM $R8 "${MESSAGE}$\r$\n"
    FileClose $R8
  ${EndIf}
  MessageBox MB_ICONSTOP|MB_OK "${MESSAGE}" /SD IDOK
  SetErrorLevel 1
  Quit
!macroend

; Runs qvreg.exe ARGUMENTS in $OUTDIR, hidden, and stops the installer with qvreg's message unless
; it exits 0.
!macro RunQvreg ARGUMENTS
  InitPluginsDir
  File "/oname=$PLUGINSDIR\qvreg.exe" "${QVREG_EXE}"
  ; qvreg.exe writes its message as UTF-8, whatever the code page. nsExec::ExecToStack would
  ; decode it with the ANSI code page and garble it, so cmd.exe puts the bytes in a file, and they
  ; are decoded as UTF-8 below. cmd /c passes qvreg's exit code on. cmd.exe cannot run in a
  ; network folder (\\server\share) and would start in the Windows folder instead, where qvreg
  ; would register in a TOOLS.INI of its own: pushd enters the folder (mapping a drive letter
  ; for a share) or fails. /d keeps AutoRun commands from changing the folder first.
  Delete "$PLUGINSDIR\qvreg.txt"
  nsExec::Exec '"$SYSDIR\cmd.exe" /d /c "pushd "$OUTDIR" && "$PLUGINSDIR\qvreg.exe" ${ARGUMENTS} >"$PLUGINSDIR\qvreg.txt" 2>&1"'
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

  ; qvreg.exe works on TOOLS.INI in its working folder, which nsExec takes from SetOutPath. Ask
  ; the user to close the IDE before this step: a running IDE may write its old copy back. Where
  ; it fails, the files stay: running the installer again once the cause is gone completes the
  ; work, and the uninstaller takes them out.
  SetOutPath "$INSTDIR"
  !insertmacro RunQvreg ""
SectionEnd

Section "Uninstall"
  ; The uninstaller lies in C51\Quorvine of the IDE's folder.
  GetFullPathName $R7 "$INSTDIR\..\.."
  SetOutPath "$R7"
  ; Takes out the entries first, so that the IDE never lists files that are gone; where that
  ; fails, the files stay.
  !insertmacro RunQvreg "--uninstall"
  SetOutPath "$TEMP"
  Delete "$INSTDIR\CDB\QV.CDB"
  Delete "$INSTDIR\BIN\QV-PROBE.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR\CDB"
  RMDir "$INSTDIR\BIN"
  RMDir "$INSTDIR"
SectionEnd
