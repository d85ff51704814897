# Seconds each long test case takes, read by ctest after a folder's cases are
# listed (tests/CMakeLists.txt): ctest starts the costliest first. Names of cases
# that are gone are ignored; a test added with add_test sets its COST itself.
# The cases that run LibreOffice or Tesseract hold one lock and run one after
# another: each costs what is left of that line from it on (twice its time on
# an idle machine), so that the line starts with the first cases.
set(tovi_costs
  OCRRun.EightA0ScansAreReadWithinTheMemoryBudget 316
  OCRRun.CancelEndsARenderWhileItDraws 189
  DocumentLibreOffice.NumberedHeadingsStayHeadings 98
  DocumentLibreOffice.WordDocumentsBecomePdfPagesWithTheirPicture 72
  SpreadsheetLibreOffice.StreamedWorkbooksOpenInLibreOfficeAndOpenpyxl 59
  LinkedResourcesLibreOffice.NothingLinkedIsFetchedOrEmbedded 51
  DocumentLibreOffice.LibreOfficeWritesTheOtherTargetsItself 43
  DocumentLibreOffice.RichDocumentsBecomeMarkdownWithTheirStructure 36
  MarkdownLibreOffice.ListMarkersStandApartFromTheirText 30
  MarkdownLibreOffice.OpensDocxAndRtfWithListsTablesAndNotes 25
  DocumentLibreOffice.ArabicListsOfAPdfStayItemsInReadingOrder 25
  SpreadsheetLibreOffice.ReadsWorkbooksLibreOfficeWrites 21
  OCRRun.FailuresAndCancelLeaveNothing 17
  DocxWriterLibreOffice.OpensEveryPage 13
  SpreadsheetLibreOffice.OpensOurWorkbooks 10
  DocumentLibreOffice.AFailedPdfExportFallsBackToTheImportAndLetterPages 8
  OCRRun.SearchablePDFLaysWordsOverTheScannedPages 6
  DocumentLibreOffice.WhatWeWriteOpensInLibreOffice 4
  OCRRun.ModelReadsEveryFileAndReports 2
  OCRRun.TextOutputJoinsPagesInReadingOrder 1
  BackgroundRemover.BatchSavesSubjectsAndCountsPicturesWithoutOne 93
  TreeZip.FileOfMoreThan4GiBTakesZip64Sizes 87
  ImageToolWindows.RemoveBackgroundWindowInEveryState 67
  ImageEditorRenders.EveryWindowInItsStates 54
  ToolSaveStates.ImageWindowsKeepTheirWindowWhenTheSaveFails 48
  X11AppTest.AQuitOrASignalDuringAConversionEndsCleanly 45
  ToolLauncherTest.ClosingAWindowDuringItsSaveFollowsTheToolsRule 12
  PDFToolWindows.OCRWindowInEveryState 55
  EditableImage.GifColoursAreAsCloseAsTheLibrarySaver 35
  ToolSaveStates.MediaWindowsDuringAnExport 33
  EditableImage.WritesMetadataUprightOrNotAtAll 29
  MetadataStripper.CopiesWithoutReencodingAndLeavesNothingIdentifying 21
  MediaCli.EveryMediaTarget 19
  Cli.InterruptedPdfPagesAreReportedSaved 7
  ToolLauncherTest.EveryToolOpensItsWindowForTheFilesItIsOfferedFor 17
  BackgroundRemover.KeepsTheSubjectOnATransparentBackground 18
  MediaEditorRenders.TrimAndCompressInBothAppearances 16
  ImageCompressor.ACancelStopsTheSearchAndLeavesNothing 15
  SourceFaults.ASourceReplacedWhileItsWindowIsOpenIsNotSaved 12
  TrimModel.SavesTheKeptRangeBesideTheSource 12
  MediaFidelity.InterlacedSourcesBecomeWholePictures 12
  ImageToolWindows.MetadataWindowInEveryState 12
  TrimExport.ContainerAndMethodOfEachKind 11
  MediaConversion.EveryTargetFromCommonContainers 11
  PDFToolWindows.CompressWindowInEveryState 11
  ImageCropper.CutsTheSnappedRectangleIntoANewFileOfTheSourcesType 10
  PDFToolWindows.PagesWindowInEveryState 9
  PDFPagesModel.ThumbnailsKeptAreBoundedAcrossFiles 30
  PDFPagesModel.DrawingStopsWhenItsPageScrollsAwayOrItsWindowCloses 25
  HeifQuality.CopiesOfACameraHeicStayNearItsSizeAndCompressMakesItSmaller 8
  MetadataReader.UndefinedExifValuesReadAsVersionsTextOrSize 8
  WheelRender.EveryStateAtOneAndTwo 9
  ImageCompressor.TheEstimateOfALargePictureIsCloseToTheResult 9
  MediaConversion.CancelledPassThroughLeavesNothing 9
  PDFToolWindows.SplitWindowInEveryState 8
  EditableImage.DeferredPixelsOutliveTheFilesName 8
  SourceFaults.ADamagedTurnedPictureFailsWhicheverPathReadsIt 6
  SettingsRenders.PanesInBothAppearances 8
  PDFToolWindows.DamagedFilesFailWithTheirOwnTextNeverSaved 8
  TrimExport.CopiedVideoStartsAndEndsAtTheChosenFrames 7
  VideoCompressModel.AVideoThatFailsAfterSavedOnesEndsPartlySaved 7
  MediaFidelity.GIFDrawsPixelsAtTheirShape 7
  TrimExport.TracksTheContainerCannotTakeAreEncodedAgainAtTheChosenFrames 7
  VideoCompressModel.SavesSmallerVideosAndSkipsTheRest 7
  X11AppTest.QuittingDuringAGifEndsCleanly 6
  MetadataStripper.LongBatchNamesCopiesInListOrder 6
  MetadataStripper.ReencodesWhenAskedOrWhenTheFormatNeedsIt 6
  ArchiveDisk.BombStopsBeforeTheDiskFillsAndLeavesNothing 6
  ToolWindowRenders.SampleToolInEveryState 6
  ImageCompressor.SizeLimitAndPNG 5
  ImageConversion.EveryTargetFromAPhoto 5
  ImageResizer.ABatchResizesWhatChangesAndCountsTheRest 5
  PDFCompression.PhotosComeDownToTheLevelsResolution 5
  MediaFidelity.MusicKeepsItsTagsAndCover 5
  MetadataEditorModel.CountsPicturesWithALocation 5
  MarkdownPdfTest.HeadingsStayWithTheBlockAfterThem 5
  MarkdownPdfTest.LongBlocksReadOnAcrossStretches 5
  ToolLauncherTest.QueuedToolsStopWhenTheirToastIsCancelled 5
  ImageConversion.PdfPagesMeasurePixelsAtTheirResolution 5
  ToviAboutView.GreetingShowsTheMascotAndLightsTheSiblings 4
  TrimExport.CancelAndFailuresLeaveNothing 4
  EditableImage.TransparencyIsKeptOrFlattenedOnWhite 4
  MediaLoading.WaveformOfFiles 4
  MediaConversion.ReencodesByThePlan 4
  X11NoTrayTest.AStartWithoutATrayShowsANoticeAndOpensSettings 4
  VideoGIF.SlotsAndDelays 4
  ImageConversion.MetadataFollowsTheSetting 4
  ImageCompressor.QualityModeWritesASmallerCopyBesideTheSource 4
  MetadataStripper.BatchSkipsCleanPicturesAndCountsThem 4
  PDFPageImages.EveryPageInOrderAtThreeHundredDpi 4
  MetadataStripper.BatchEndedByAFailureOrAStopKeepsOnlyEarlierCopies 4
  WaylandAppTest.StartsWithOneNoticeAndOpensTheWheelForAFileManagerAction 4
  ImageCropper.KeepsMetadataUprightAndCutsWhatTheUserSaw 4
  TourView.RendersEveryPageAndState 4
  ImageResizer.OrientedSourcesComeOutUprightOnEveryPath 4
  EditableImage.ReadsUprightWithTheStoredProperties 3
  MediaLoading.CancelStopsAtOnce 3
  MediaTime.ParsesTheSameUnderADecimalCommaLocale 3
  ImageCompressor.ChoosesTheOutputTypeAndExplainsIt 3
  EditableImage.PreviewedLoadsAreUprightReducedAndDecodeTheRestLater 3
  MetadataStripper.ACancelledBatchWritesNothing 3
  ProcessRunnerScripts.CancelKillsAToolThatIgnoresTerm 3
)
while(tovi_costs)
  list(POP_FRONT tovi_costs name cost)
  set_tests_properties(${name} PROPERTIES COST ${cost})
endwhile()
