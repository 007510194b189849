# Sending a form to one user: recipients, blanks, delivery and attachments.

# Delivery against a fake host of its own: needs nothing but the two sources.
torva_test(delivery_unit_test
  SOURCES delivery_unit_test.cpp ${PROJECT_SOURCE_DIR}/forms/delivery.cpp
          ${PROJECT_SOURCE_DIR}/forms/copy_state.cpp)
