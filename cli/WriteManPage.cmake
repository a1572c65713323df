# cmake -DZT=path/to/zt -DOUT=zt.1 -P WriteManPage.cmake: zt's manual page,
# as zt __man writes it (to a new file first, so that a failed run leaves
# no half page).
execute_process(COMMAND "${ZT}" __man OUTPUT_FILE "${OUT}.new" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zt __man failed (${status})")
endif()
file(RENAME "${OUT}.new" "${OUT}")
