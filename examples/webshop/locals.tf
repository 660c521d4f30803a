locals {
  azs = ["${var.region}a", "${var.region}b"]
  tags = {
    Application = var.name
    ManagedBy   = "terraform"
  }
}
