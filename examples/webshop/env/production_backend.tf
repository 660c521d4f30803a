terraform {
  backend "s3" {
    bucket = "webshop-terraform-state-production"
    key    = "webshop/terraform.tfstate"
    region = "eu-central-1"
  }
}
