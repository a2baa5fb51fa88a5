# SPDX-License-Identifier: MIT
# The words of the programs, built from their sources: the diagnosis's
# message catalogues (gettext), the manual pages, and the Czech manual pages
# (po4a). Included by the top-level CMakeLists.txt once the programs are
# defined.

# The diagnosis's messages: the template extracted from the sources, and
# each translation checked against it and compiled. A translation that
# misses a message, or holds a fuzzy one, fails the build.
find_program(XGETTEXT xgettext REQUIRED)
find_program(MSGFMT msgfmt REQUIRED)
find_program(MSGMERGE msgmerge REQUIRED)
set(SCCIO_LANGUAGES cs)
# Every source of the programs is searched for marked messages: a file
# that gains its first message needs no list to be told of it.
file(GLOB_RECURSE SCCIO_MESSAGE_SOURCES CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
     src/*.cpp src/*.h)
list(SORT SCCIO_MESSAGE_SOURCES)
# How a message is marked (station/i18n.h), for the template and for the
# test that every marked message of the tree is in it.
set(SCCIO_XGETTEXT_OPTIONS --language=C++ --from-code=UTF-8 --keyword=_ --keyword=N_
    --keyword=P_:1,2 --keyword=C_:1c,2 --add-comments=TRANSLATORS:)
set(SCCIO_POT ${PROJECT_BINARY_DIR}/po/sccio.pot)
add_custom_command(
  OUTPUT ${SCCIO_POT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/po
  COMMAND ${XGETTEXT} ${SCCIO_XGETTEXT_OPTIONS} --package-name=sccio
          --package-version=${PROJECT_VERSION} --msgid-bugs-address=maintainers@sccio.invalid
          --no-location --sort-output -o ${SCCIO_POT} ${SCCIO_MESSAGE_SOURCES}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  DEPENDS ${SCCIO_MESSAGE_SOURCES}
  COMMENT "Extracting the messages into sccio.pot")
set(SCCIO_CATALOGUES "")
foreach(language ${SCCIO_LANGUAGES})
  set(mo ${PROJECT_BINARY_DIR}/locale/${language}/LC_MESSAGES/sccio.mo)
  add_custom_command(
    OUTPUT ${mo}
    COMMAND sh ${PROJECT_SOURCE_DIR}/po/check-catalogue.sh ${PROJECT_SOURCE_DIR}/po/${language}.po
            ${SCCIO_POT} ${mo}
    DEPENDS ${PROJECT_SOURCE_DIR}/po/${language}.po ${SCCIO_POT}
            ${PROJECT_SOURCE_DIR}/po/check-catalogue.sh
    COMMENT "Checking and compiling the ${language} messages")
  list(APPEND SCCIO_CATALOGUES ${mo})
  install(FILES ${mo} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES)
endforeach()
add_custom_target(sccio-messages ALL DEPENDS ${SCCIO_CATALOGUES})
add_dependencies(sccio-diagnose-sim sccio-messages)
if(TARGET sccio-summary)
  add_dependencies(sccio-summary sccio-messages)
endif()

# The manual pages carry the project's version and the build's date
# (SOURCE_DATE_EPOCH, where set, for a reproducible build).
string(TIMESTAMP SCCIO_MAN_DATE "%Y-%m-%d" UTC)
set(SCCIO_MAN ${PROJECT_BINARY_DIR}/man)
set(SCCIO_MAN_PAGES "")
# sccio-test and sccio-diagnose have their twins on the board model, whose
# pages are theirs; sccio-summary has none (and no page in a build without it).
set(SCCIO_PAGES sccio-test sccio-diagnose)
set(SCCIO_TWINS sccio-test sccio-diagnose)
if(TARGET sccio-summary)
  list(APPEND SCCIO_PAGES sccio-summary)
endif()
foreach(page ${SCCIO_PAGES})
  configure_file(man/${page}.1.in ${SCCIO_MAN}/${page}.1 @ONLY)
  add_custom_command(
    OUTPUT ${SCCIO_MAN}/${page}.1.gz
    COMMAND gzip -9nc ${SCCIO_MAN}/${page}.1 > ${SCCIO_MAN}/${page}.1.gz
    DEPENDS ${SCCIO_MAN}/${page}.1
    COMMENT "Compressing the manual page of ${page}")
  install(FILES ${SCCIO_MAN}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(page IN_LIST SCCIO_TWINS)
    file(CREATE_LINK ${page}.1.gz ${SCCIO_MAN}/${page}-sim.1.gz SYMBOLIC)
    install(FILES ${SCCIO_MAN}/${page}-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  list(APPEND SCCIO_MAN_PAGES ${SCCIO_MAN}/${page}.1.gz)
endforeach()
# The manual pages in Czech, translated from the same pages with po4a, each
# from its own translation: sccio-diagnose(1) from po/man/cs.po,
# sccio-test(1) (its fault dictionary too) from po/man/sccio-test.cs.po,
# sccio-summary(1) from po/man/sccio-summary.cs.po. A
# translation that misses a paragraph of its page (a row of the fault
# dictionary that changed, say) fails the build.
find_program(PO4A_TRANSLATE po4a-translate REQUIRED)  # po/translate-page.sh runs it
set(SCCIO_MAN_CS ${SCCIO_MAN}/cs)
file(MAKE_DIRECTORY ${SCCIO_MAN_CS})
set(SCCIO_MAN_PAGES_BUILT ${SCCIO_MAN_PAGES})
set(SCCIO_TRANSLATIONS sccio-diagnose:cs.po sccio-test:sccio-test.cs.po)
if(TARGET sccio-summary)
  list(APPEND SCCIO_TRANSLATIONS sccio-summary:sccio-summary.cs.po)
endif()
foreach(translation ${SCCIO_TRANSLATIONS})
  string(REPLACE ":" ";" translation ${translation})
  list(GET translation 0 page)
  list(GET translation 1 po)
  add_custom_command(
    OUTPUT ${SCCIO_MAN_CS}/${page}.1.gz
    COMMAND sh ${PROJECT_SOURCE_DIR}/po/translate-page.sh ${PROJECT_SOURCE_DIR}/man/${page}.1.in
            ${PROJECT_SOURCE_DIR}/po/man/${po} ${SCCIO_MAN_DATE} ${PROJECT_VERSION}
            ${SCCIO_MAN_CS}/${page}.1
    COMMAND gzip -9nc ${SCCIO_MAN_CS}/${page}.1 > ${SCCIO_MAN_CS}/${page}.1.gz
    DEPENDS man/${page}.1.in po/man/${po} po/translate-page.sh
    COMMENT "Translating ${page}(1) into Czech")
  install(FILES ${SCCIO_MAN_CS}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/cs/man1)
  if(page IN_LIST SCCIO_TWINS)
    file(CREATE_LINK ${page}.1.gz ${SCCIO_MAN_CS}/${page}-sim.1.gz SYMBOLIC)
    install(FILES ${SCCIO_MAN_CS}/${page}-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/cs/man1)
  endif()
  list(APPEND SCCIO_MAN_PAGES_BUILT ${SCCIO_MAN_CS}/${page}.1.gz)
endforeach()
