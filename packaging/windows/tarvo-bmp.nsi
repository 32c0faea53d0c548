; The Windows installer: the WIC codec (registered, so that every program
; decoding pictures through WIC reads Tarvo RLE files) and tarvo-rle.exe in
; Program Files, the user's PATH extended when asked, and an uninstaller that
; takes out every file and key this added. 64-bit, for 64-bit Windows.
;
; makensis -DVERSION=... -DWIC_DLL=... -DCLI_EXE=... -DOUTFILE=... tarvo-bmp.nsi
;
; Silent: tarvo-bmp-setup.exe /S [/ADDTOPATH] [/D=folder]
;         "C:\Program Files\Tarvo BMP\uninstall.exe" /S

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestSupportedOS all
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "StrFunc.nsh"
${StrRep}
${UnStrRep}

!define PRODUCT "Tarvo BMP"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TarvoBMP"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "LegalCopyright" "${PRODUCT}"

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Tarvo RLE pictures in Windows programs, and tarvo-rle" SecMain
    SectionIn RO
    SetRegView 64
    SetOutPath "$INSTDIR"
    File "/oname=tarvo-wic.dll" "${WIC_DLL}"
    File "/oname=tarvo-rle.exe" "${CLI_EXE}"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    ClearErrors
    RegDLL "$INSTDIR\tarvo-wic.dll"
    ${If} ${Errors}
        MessageBox MB_ICONSTOP "The picture codec could not be registered." /SD IDOK
        SetErrorLevel 2
        Abort
    ${EndIf}
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ; Explorer forgets the thumbnails it cached for files it could not read.
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section /o "Add tarvo-rle to my PATH" SecPath
    SetRegView 64
    ReadRegStr $0 HKCU "Environment" "Path"
    ; Already there (a second install): left as it is.
    StrCpy $1 ";$0;"
    ${StrRep} $2 $1 ";$INSTDIR;" ""
    ${If} $2 == $1
        ${If} $0 == ""
            WriteRegExpandStr HKCU "Environment" "Path" "$INSTDIR"
        ${Else}
            WriteRegExpandStr HKCU "Environment" "Path" "$0;$INSTDIR"
        ${EndIf}
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
        SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=2000
    ${EndIf}
SectionEnd

Function .onInit
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/ADDTOPATH" $R1
    ${IfNot} ${Errors}
        SectionSetFlags ${SecPath} ${SF_SELECTED}
    ${EndIf}
FunctionEnd

Section "Uninstall"
    SetRegView 64
    UnRegDLL "$INSTDIR\tarvo-wic.dll"
    ReadRegDWORD $3 HKLM "${UNINSTALL_KEY}" "AddedToPath"
    ${If} $3 == 1
        ; The folder out of the user's PATH, wherever it stands in it; the
        ; value goes when nothing else was in it.
        ReadRegStr $0 HKCU "Environment" "Path"
        StrCpy $1 ";$0;"
        ${UnStrRep} $1 $1 ";$INSTDIR;" ";"
        ; Trim the separators added above.
        StrCpy $1 $1 "" 1
        StrCpy $1 $1 -1
        ${If} $1 == ""
            DeleteRegValue HKCU "Environment" "Path"
        ${Else}
            WriteRegExpandStr HKCU "Environment" "Path" "$1"
        ${EndIf}
        SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=2000
    ${EndIf}
    Delete "$INSTDIR\tarvo-wic.dll"
    Delete "$INSTDIR\tarvo-rle.exe"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
