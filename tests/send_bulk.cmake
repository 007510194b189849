# Bulk sending and the global send command.
torva_test(send_bulk_distribution_file_test
  SOURCES send_bulk_distribution_file_test.cpp ${PROJECT_SOURCE_DIR}/forms/distribution_file.cpp)

# Scenarios on the scripted host with the forms module linked in.
if(TARGET torva_scripted_host)
  torva_test(send_bulk_scenario_test SOURCES send_bulk_scenario_test.cpp LIBS torva_scripted_host)
  torva_test(global_command_scenario_test SOURCES global_command_scenario_test.cpp
    LIBS torva_scripted_host)
endif()
