// Filled in with the fake CUDA driver.
