REM Quillmark's conversion macro.
REM
REM QuillConvert reads the parameters file quillmark.ini in the temporary folder (line 1 the
REM source, 2 the destination, 3 the format code, 4 the destination's extension, and, when the
REM program hands the office other names for files whose names are no text, 5 and 6 the real
REM source's and page's addresses, which relative links are read from and written relative
REM to; an empty one stands for the file's own), converts the
REM source and writes its verdict back into the same file: the source path on success, written
REM as soon as the page is exported (with a line "note: imported as plain text" or "note: the
REM source file is empty" after it when the office found no document in the file), the reason
REM otherwise. The page is exported into its pictures' folder under its own name, and the
REM program puts it in place once it has checked that it was written whole. Every value, in both directions, is encoded: "%", blanks and control characters
REM as "%" and two hex digits, so that no file name can end a line.
REM
REM Sources are loaded read-only and without a view (a text document whose fields or shapes
REM need a layout gets a hidden one before the export), their own macros never run, and no
REM interaction handler is given, so a document that needs a password or cannot be read fails
REM with the office's reason instead of waiting for an answer nobody can give. The password
REM documents are opened with is the macro's argument when it is given one: it comes over the
REM connection and is never written to a file.

Option Explicit

Const HTML_FORMAT = "8"

Dim oFiles As Object
Global oLayoutFrame As Object
Dim oLayoutController As Object
Dim sCurrentStep As String
Dim bPasswordAsked As Boolean
Dim sOpenPassword As String
Dim sNote As String
Dim bVerdictWritten As Boolean
Dim sSourceAddress As String
Dim sPageAddress As String

Sub QuillConvert(Optional vPassword As Variant)
    Dim sVerdict As String
    oFiles = CreateUnoService("com.sun.star.ucb.SimpleFileAccess")
    sNote = ""
    bVerdictWritten = False
    sOpenPassword = ""
    If Not IsMissing(vPassword) Then sOpenPassword = vPassword
    sVerdict = ConvertAsAsked(ParamsFile())
    If Not bVerdictWritten Then WriteVerdict(sVerdict)
    sOpenPassword = ""
End Sub

Function ParamsFile() As String
    ParamsFile = TempFolder() & "quillmark.ini"
End Function

REM The verdict, with the note when there is one, in place of the parameters.
Sub WriteVerdict(sVerdict As String)
    Dim sText As String
    sText = EncodeValue(sVerdict) & Chr(13) & Chr(10)
    If sNote <> "" Then sText = sText & EncodeValue("note: " & sNote) & Chr(13) & Chr(10)
    WriteTextFile(ParamsFile(), sText)
    bVerdictWritten = True
End Sub

Function ConvertAsAsked(sParamsFile As String) As String
    Dim aLines As Variant
    On Error GoTo Failed
    sCurrentStep = "Cannot read the parameters file " & sParamsFile
    aLines = ReadLines(sParamsFile)
    If UBound(aLines) < 2 Then
        ConvertAsAsked = sCurrentStep & ": it holds fewer than three lines"
    ElseIf DecodeValue(aLines(2)) <> HTML_FORMAT Then
        ConvertAsAsked = "Destination format " & DecodeValue(aLines(2)) & " is not supported"
    Else
        sSourceAddress = ""
        sPageAddress = ""
        If UBound(aLines) >= 4 Then sSourceAddress = DecodeValue(aLines(4))
        If UBound(aLines) >= 5 Then sPageAddress = DecodeValue(aLines(5))
        ConvertAsAsked = ConvertToHtml(DecodeValue(aLines(0)), DecodeValue(aLines(1)))
    End If
    Exit Function
Failed:
    ConvertAsAsked = sCurrentStep & ": " & ErrorReason()
End Function

REM Returns the source path on success, else the reason.
Function ConvertToHtml(sSource As String, sDest As String) As String
    Dim oDoc As Object, sFilter As String, sVerdict As String
    Dim sFilesFolder As String, sStagedPage As String, bNewFolder As Boolean
    On Error GoTo Failed
    sCurrentStep = "Cannot open " & sSource
    If Not FileExists(sSource) Then
        sVerdict = sCurrentStep & ": the file does not exist"
        GoTo Finish
    End If
    sVerdict = "the file is damaged or not a word-processing document"
    oDoc = LoadHidden(sSource, sOpenPassword, sVerdict)
    If IsNull(oDoc) Then
        sVerdict = sCurrentStep & ": " & LoadFailure(sSource, sVerdict)
        GoTo Finish
    End If
    sCurrentStep = "Cannot convert " & sSource
    If NeedsLayout(oDoc) Then LayOut(oDoc)
    sFilter = HtmlFilter(oDoc)
    If sFilter = "" Then
        sVerdict = sCurrentStep & ": documents of this kind cannot be saved as HTML"
        GoTo Finish
    End If
    sCurrentStep = "Cannot write " & sDest
    sFilesFolder = BaseOf(sDest) & "_files"
    sVerdict = TargetProblem(sDest, sFilesFolder)
    If sVerdict <> "" Then
        sVerdict = sCurrentStep & ": " & sVerdict
        GoTo Finish
    End If
    bNewFolder = Not oFiles.exists(ConvertToURL(sFilesFolder))
    If bNewFolder Then oFiles.createFolder(ConvertToURL(sFilesFolder))
    REM The export writes pictures beside the page it writes and links everything relative to
    REM the base URL. So the page is written into the pictures' folder with the destination as
    REM base URL: its pictures stay there, linked as "<name>_files/...", and the links of the
    REM source's linked pictures stay right for the destination.
    sStagedPage = sFilesFolder & "/" & FileNameOf(sDest)
    sCurrentStep = "Cannot convert " & sSource
    If oFiles.getSize(ConvertToURL(sSource)) = 0 Then
        sNote = "the source file is empty"
    ElseIf ReadAsPlainText(oDoc, sSource) Then
        sNote = "imported as plain text"
    End If
    oDoc.storeToURL(ConvertToURL(sStagedPage), Array(NewProperty("FilterName", sFilter), _
                    NewProperty("DocumentBaseURL", AddressOr(sPageAddress, sDest))))
    REM The page is exported: the verdict says so at once. Closing a large document can take
    REM long, and a page whose verdict is missing when the office is ended counts as failed.
    REM On a full file system the export can end without an error and leave the page or a
    REM picture cut short: the program checks them before it puts the page in place.
    sVerdict = sSource
    WriteVerdict(sVerdict)
    GoTo Finish
Failed:
    sVerdict = sCurrentStep & ": " & ErrorReason()
    Resume Finish
Finish:
    ReleaseLayout(False)
    CloseQuietly(oDoc)
    If sStagedPage <> "" And sVerdict <> sSource Then TidyFilesFolder(sFilesFolder, sStagedPage, bNewFolder)
    ConvertToHtml = sVerdict
End Function

REM Why the page or its pictures' folder cannot be written, or "".
Function TargetProblem(sDest As String, sFilesFolder As String) As String
    Dim sFolder As String
    sFolder = Left(sDest, Len(sDest) - Len(FileNameOf(sDest)))
    If Not oFiles.isFolder(ConvertToURL(sFolder)) Then
        TargetProblem = "the folder " & sFolder & " does not exist"
    ElseIf oFiles.isFolder(ConvertToURL(sDest)) Then
        TargetProblem = "a folder has this name"
    ElseIf oFiles.exists(ConvertToURL(sFilesFolder)) And Not oFiles.isFolder(ConvertToURL(sFilesFolder)) Then
        TargetProblem = sFilesFolder & " is not a folder"
    Else
        TargetProblem = ""
    End If
End Function

REM Removes what a failed export left in the pictures' folder: the page, and the folder itself
REM when this run created it. After a successful export the program takes the page from there.
Sub TidyFilesFolder(sFolder As String, sStagedPage As String, bNewFolder As Boolean)
    On Error Resume Next
    If oFiles.exists(ConvertToURL(sStagedPage)) Then oFiles.kill(ConvertToURL(sStagedPage))
    If bNewFolder Then oFiles.kill(ConvertToURL(sFolder))
End Sub

REM The loaded document, or Nothing with the office's reason in sReason (left as it is when
REM the office gives none).
Function LoadHidden(sSource As String, sPassword As String, sReason As String) As Object
    Dim oModel As Object, bTried As Boolean
    oModel = LoadWithoutView(sSource, sPassword, sReason, bTried)
    If bTried Then
        LoadHidden = oModel
        Exit Function
    End If
    On Error GoTo Failed
    LoadHidden = StarDesktop.loadComponentFromURL(ConvertToURL(sSource), "_blank", 0, _
                                                  LoadArguments(sSource, sPassword, False))
    Exit Function
Failed:
    sReason = ErrorReason()
End Function

REM Loads the document into a model of its own kind without a window or a view: nothing is
REM laid out, spell-checked or drawn that the export does not need. bTried is False (and the
REM result Nothing) when the office names no filter and kind for the file; then the caller
REM loads it the usual way.
Function LoadWithoutView(sSource As String, sPassword As String, sReason As String, _
                         bTried As Boolean) As Object
    Dim sUrl As String, sFilter As String, sService As String, oModel As Object
    Dim aArgs As Variant, nArgs As Integer
    bTried = False
    On Error GoTo NotKnown
    sUrl = ConvertToURL(sSource)
    sFilter = PreferredFilter(sUrl)
    If sFilter = "" Then Exit Function
    sService = PropertyOf(CreateUnoService("com.sun.star.document.FilterFactory").getByName(sFilter), _
                          "DocumentService")
    If sService = "" Then Exit Function
    oModel = CreateUnoService(sService)
    If IsNull(oModel) Then Exit Function
    If Not HasUnoInterfaces(oModel, "com.sun.star.frame.XLoadable") Then Exit Function
    aArgs = LoadArguments(sSource, sPassword, False)
    nArgs = UBound(aArgs) + 1
    If LCase(ExtensionOf(sSource)) = ".txt" Then
        ReDim Preserve aArgs(nArgs)
    Else
        ReDim Preserve aArgs(nArgs + 1)
        aArgs(nArgs + 1) = NewProperty("FilterName", sFilter)
    End If
    aArgs(nArgs) = NewProperty("URL", sUrl)
    bTried = True
    On Error GoTo Failed
    oModel.load(aArgs())
    LoadWithoutView = oModel
    Exit Function
Failed:
    sReason = ErrorReason()
    On Error Resume Next
    oModel.dispose()
    Exit Function
NotKnown:
    bTried = False
End Function

REM Whether the page would differ without a layout: a text document loaded without a view
REM whose fields show page numbers or counts, or which holds drawing shapes (their text and
REM place come from the layout). Documents loaded with a view have one already.
Function NeedsLayout(oDoc As Object) As Boolean
    Dim oFields As Object, oField As Object, oShapes As Object, i As Long
    On Error GoTo Unknown
    If Not IsNull(oDoc.getCurrentController()) Then Exit Function
    If Not oDoc.supportsService("com.sun.star.text.TextDocument") Then Exit Function
    oFields = oDoc.getTextFields().createEnumeration()
    Do While oFields.hasMoreElements()
        oField = oFields.nextElement()
        If FieldNeedsLayout(oField) Then
            NeedsLayout = True
            Exit Function
        End If
    Loop
    oShapes = oDoc.getDrawPage()
    For i = 0 To oShapes.getCount() - 1
        If Not oShapes.getByIndex(i).supportsService("com.sun.star.text.TextGraphicObject") Then
            NeedsLayout = True
            Exit Function
        End If
    Next
    Exit Function
Unknown:
    NeedsLayout = True
End Function

Function FieldNeedsLayout(oField As Object) As Boolean
    Dim sKind As Variant
    For Each sKind In Array("PageNumber", "PageCount", "GetReference", "ReferencePageGet", _
                            "ReferencePageSet", "WordCount", "CharacterCount", _
                            "ParagraphCount", "TableCount", "GraphicObjectCount", _
                            "EmbeddedObjectCount")
        If oField.supportsService("com.sun.star.text.TextField." & sKind) Then
            FieldNeedsLayout = True
            Exit Function
        End If
    Next
End Function

REM Gives the document a view in a frame that is never shown: the office lays the document
REM out, as it does for a document loaded the usual way. The frame serves one document after
REM the other; making one costs more than the view.
Sub LayOut(oDoc As Object)
    On Error GoTo Failed
    If IsNull(oLayoutFrame) Then oLayoutFrame = NewLayoutFrame()
    oLayoutController = oDoc.createDefaultViewController(oLayoutFrame)
    oLayoutFrame.setComponent(oLayoutController.ComponentWindow, oLayoutController)
    oDoc.connectController(oLayoutController)
    oDoc.setCurrentController(oLayoutController)
    Exit Sub
Failed:
    ReleaseLayout(True)
End Sub

Function NewLayoutFrame() As Object
    Dim oFrame As Object, aDescriptor As New com.sun.star.awt.WindowDescriptor
    aDescriptor.Type = com.sun.star.awt.WindowClass.TOP
    aDescriptor.WindowServiceName = "window"
    oFrame = CreateUnoService("com.sun.star.frame.Frame")
    oFrame.initialize(CreateUnoService("com.sun.star.awt.Toolkit").createWindow(aDescriptor))
    REM No tool bars or menus: nobody sees this frame.
    oFrame.LayoutManager = Nothing
    NewLayoutFrame = oFrame
End Function

REM Takes the view off the document before it is closed; the frame is kept for the next
REM document unless bDiscardFrame.
Sub ReleaseLayout(bDiscardFrame As Boolean)
    On Error Resume Next
    If Not IsNull(oLayoutController) Then
        oLayoutFrame.setComponent(Nothing, Nothing)
        oLayoutController.dispose()
        oLayoutController = Nothing
    End If
    If bDiscardFrame And Not IsNull(oLayoutFrame) Then
        oLayoutFrame.dispose()
        oLayoutFrame = Nothing
    End If
End Sub

REM The filter the office prefers for the file, by its content; "" when it knows none.
Function PreferredFilter(sUrl As String) As String
    Dim oDetection As Object, aDescriptor(0) As New com.sun.star.beans.PropertyValue, sType As String
    oDetection = CreateUnoService("com.sun.star.document.TypeDetection")
    aDescriptor(0) = NewProperty("URL", sUrl)
    sType = oDetection.queryTypeByDescriptor(aDescriptor(), True)
    If sType <> "" Then PreferredFilter = PropertyOf(oDetection.getByName(sType), "PreferredFilter")
End Function

Function PropertyOf(aProperties As Variant, sName As String) As Variant
    Dim i As Integer
    PropertyOf = ""
    For i = LBound(aProperties) To UBound(aProperties)
        If aProperties(i).Name = sName Then
            PropertyOf = aProperties(i).Value
            Exit Function
        End If
    Next
End Function

Function LoadArguments(sSource As String, sPassword As String, bProbe As Boolean) As Variant
    Dim aArgs(8) As New com.sun.star.beans.PropertyValue, nArgs As Integer
    aArgs(0) = NewProperty("Hidden", True)
    aArgs(1) = NewProperty("ReadOnly", True)
    aArgs(2) = NewProperty("MacroExecutionMode", com.sun.star.document.MacroExecMode.NEVER_EXECUTE)
    aArgs(3) = NewProperty("UpdateDocMode", com.sun.star.document.UpdateDocMode.NO_UPDATE)
    nArgs = 4
    If sSourceAddress <> "" Then
        aArgs(nArgs) = NewProperty("DocumentBaseURL", sSourceAddress)
        nArgs = nArgs + 1
    End If
    If LCase(ExtensionOf(sSource)) = ".txt" Then
        aArgs(nArgs) = NewProperty("FilterName", "Text (encoded)")
        aArgs(nArgs + 1) = NewProperty("FilterOptions", "UTF8")
        nArgs = nArgs + 2
    End If
    If sPassword <> "" Then
        aArgs(nArgs) = NewProperty("Password", sPassword)
        nArgs = nArgs + 1
    End If
    If bProbe Then
        aArgs(nArgs) = NewProperty("InteractionHandler", _
                                   CreateUnoListener("PasswordProbe_", "com.sun.star.task.XInteractionHandler"))
        nArgs = nArgs + 1
    End If
    ReDim Preserve aArgs(nArgs - 1)
    LoadArguments = aArgs()
End Function

REM Why a load failed, given the office's reason: a password the office asked for, or an
REM encryption it cannot decrypt (it then asks for no password), rather than a damaged file.
Function LoadFailure(sSource As String, sReason As String) As String
    If PasswordWasAsked(sSource) Then
        LoadFailure = "the password is wrong or missing"
    ElseIf IsEncryptedPackage(sSource) Then
        LoadFailure = "the file is encrypted in a way LibreOffice cannot open"
    Else
        LoadFailure = sReason
    End If
End Function

REM Whether the file is an encrypted Office Open XML document: a compound file holding the
REM encrypted package and the description of its encryption.
Function IsEncryptedPackage(sSource As String) As Boolean
    Dim oStorage As Object
    On Error GoTo NotOne
    oStorage = CreateUnoServiceWithArguments("com.sun.star.embed.OLESimpleStorage", _
                                             Array(oFiles.openFileRead(ConvertToURL(sSource))))
    IsEncryptedPackage = oStorage.hasByName("EncryptionInfo") And oStorage.hasByName("EncryptedPackage")
NotOne:
    On Error Resume Next
    If Not IsNull(oStorage) Then oStorage.dispose()
End Function

REM After a load failed: loads again, without a password, with a handler that answers every
REM question with Abort and notes whether the office asked for one. (Given a wrong password,
REM some filters fail without asking.) Only a failed load pays for this.
Function PasswordWasAsked(sSource As String) As Boolean
    Dim oDoc As Object
    On Error Resume Next
    bPasswordAsked = False
    oDoc = StarDesktop.loadComponentFromURL(ConvertToURL(sSource), "_blank", 0, _
                                            LoadArguments(sSource, "", True))
    CloseQuietly(oDoc)
    PasswordWasAsked = bPasswordAsked
End Function

Sub PasswordProbe_handle(oRequest As Object)
    Dim aChoices As Variant, nChoice As Integer
    aChoices = oRequest.getContinuations()
    For nChoice = LBound(aChoices) To UBound(aChoices)
        If HasUnoInterfaces(aChoices(nChoice), "com.sun.star.task.XInteractionPassword") Then
            bPasswordAsked = True
        End If
    Next
    For nChoice = LBound(aChoices) To UBound(aChoices)
        If HasUnoInterfaces(aChoices(nChoice), "com.sun.star.task.XInteractionAbort") Then
            aChoices(nChoice).select()
            Exit Sub
        End If
    Next
End Sub

REM Whether the office read a file that is not a text file with a plain-text filter: it found no
REM document in it.
Function ReadAsPlainText(oDoc As Object, sSource As String) As Boolean
    Dim sFilter As String
    On Error Resume Next
    sFilter = PropertyOf(oDoc.getArgs(), "FilterName")
    ReadAsPlainText = (LCase(ExtensionOf(sSource)) <> ".txt") And (Left(sFilter, 4) = "Text")
End Function

Function HtmlFilter(oDoc As Object) As String
    If oDoc.supportsService("com.sun.star.text.WebDocument") Then
        HtmlFilter = "HTML"
    ElseIf oDoc.supportsService("com.sun.star.text.TextDocument") Then
        HtmlFilter = "HTML (StarWriter)"
    ElseIf oDoc.supportsService("com.sun.star.sheet.SpreadsheetDocument") Then
        HtmlFilter = "HTML (StarCalc)"
    Else
        HtmlFilter = ""
    End If
End Function

Sub CloseQuietly(oDoc As Object)
    On Error Resume Next
    If Not IsNull(oDoc) Then oDoc.close(True)
End Sub

REM The file's lines without a leading byte order mark and without trailing empty lines.
Function ReadLines(sPath As String) As Variant
    Dim oText As Object, aLines() As String, sLine As String, nLines As Integer, nKept As Integer
    oText = CreateUnoService("com.sun.star.io.TextInputStream")
    oText.setInputStream(oFiles.openFileRead(ConvertToURL(sPath)))
    oText.setEncoding("UTF-8")
    nLines = 0
    nKept = 0
    Do While Not oText.isEOF()
        sLine = oText.readLine()
        If nLines = 0 And Left(sLine, 1) = Chr(&HFEFF) Then sLine = Mid(sLine, 2)
        ReDim Preserve aLines(nLines)
        aLines(nLines) = sLine
        nLines = nLines + 1
        If sLine <> "" Then nKept = nLines
    Loop
    oText.closeInput()
    If nKept = 0 Then
        ReadLines = Array()
    Else
        ReDim Preserve aLines(nKept - 1)
        ReadLines = aLines()
    End If
End Function

Sub WriteTextFile(sPath As String, sText As String)
    Dim oText As Object, sUrl As String
    sUrl = ConvertToURL(sPath)
    If oFiles.exists(sUrl) Then oFiles.kill(sUrl)
    oText = CreateUnoService("com.sun.star.io.TextOutputStream")
    oText.setOutputStream(oFiles.openFileWrite(sUrl))
    oText.setEncoding("UTF-8")
    oText.writeString(sText)
    oText.closeOutput()
End Sub

REM The reason of the run-time error being handled, in one line: for an office exception its
REM message without the office's source locations, else Basic's own text.
Function ErrorReason() As String
    Dim sReason As String, nAt As Long
    sReason = Error$
    nAt = InStr(1, sReason, "Message: ", 0)
    If nAt > 0 Then sReason = Mid(sReason, nAt + Len("Message: "))
    nAt = InStr(1, sReason, " at ./", 0)
    If nAt > 0 Then sReason = Left(sReason, nAt - 1)
    sReason = Join(Split(sReason, Chr(13)), "")
    ErrorReason = Trim(Join(Split(sReason, Chr(10)), " "))
End Function

Function TempFolder() As String
    Dim sFolder As String
    sFolder = Environ("TMPDIR")
    If sFolder = "" Then sFolder = "/tmp"
    If Right(sFolder, 1) <> "/" Then sFolder = sFolder & "/"
    TempFolder = sFolder
End Function

Function FileNameOf(sPath As String) As String
    Dim aParts As Variant
    aParts = Split(sPath, "/")
    FileNameOf = aParts(UBound(aParts))
End Function

REM The extension with its dot, or "".
Function ExtensionOf(sPath As String) As String
    Dim aParts As Variant
    aParts = Split(FileNameOf(sPath), ".")
    If UBound(aParts) > 0 Then ExtensionOf = "." & aParts(UBound(aParts)) Else ExtensionOf = ""
End Function

REM The address given, or else the path's own.
Function AddressOr(sAddress As String, sPath As String) As String
    If sAddress <> "" Then AddressOr = sAddress Else AddressOr = ConvertToURL(sPath)
End Function

Function BaseOf(sPath As String) As String
    BaseOf = Left(sPath, Len(sPath) - Len(ExtensionOf(sPath)))
End Function

REM "%", blanks and control characters as "%" and two hex digits.
Function EncodeValue(sText As String) As String
    Dim sOut As String, sChar As String, nAt As Long, nCode As Long
    For nAt = 1 To Len(sText)
        sChar = Mid(sText, nAt, 1)
        nCode = Asc(sChar)
        If nCode <= 32 Or (nCode >= 127 And nCode <= 159) Or sChar = "%" Then
            sOut = sOut & "%" & Right("0" & Hex(nCode), 2)
        Else
            sOut = sOut & sChar
        End If
    Next
    EncodeValue = sOut
End Function

Function DecodeValue(sText As String) As String
    Dim sOut As String, nAt As Long, nMark As Long
    nAt = 1
    nMark = InStr(nAt, sText, "%")
    Do While nMark > 0 And nMark + 2 <= Len(sText)
        sOut = sOut & Mid(sText, nAt, nMark - nAt) & Chr(Val("&H" & Mid(sText, nMark + 1, 2)))
        nAt = nMark + 3
        nMark = InStr(nAt, sText, "%")
    Loop
    DecodeValue = sOut & Mid(sText, nAt)
End Function

Function NewProperty(sName As String, vValue As Variant) As com.sun.star.beans.PropertyValue
    Dim oProperty As New com.sun.star.beans.PropertyValue
    oProperty.Name = sName
    oProperty.Value = vValue
    NewProperty = oProperty
End Function
