# Bulk sending and the global send command.
torva_test(send_bulk_distribution_file_test
  SOURCES send_bulk_distribution_file_test.cpp LIBS torva_distribution_file)

# Scenarios on the scripted host with the forms module linked in.
foreach(name send_bulk_scenario_test global_command_scenario_test stored_values_scenario_test
              credit_holds_scenario_test)
  torva_test(${name} SOURCES ${name}.cpp LIBS torva_scripted_host)
endforeach()
