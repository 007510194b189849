# Sending a form to one user: recipients, blanks, delivery and attachments, as scenarios
# on the scripted host.
foreach(t send_one_test recipients_blanks_test delivery_attachment_test)
  torva_test(${t} SOURCES ${t}.cpp LIBS torva_scripted_host torva_forms_static)
endforeach()

# Delivery against a fake host of its own: needs nothing but the delivery unit.
torva_test(delivery_unit_test SOURCES delivery_unit_test.cpp LIBS torva_delivery)
