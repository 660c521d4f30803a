terraform {
  required_version = ">= 1.5"

  required_providers {
    aws = {
      source  = "hashicorp/aws"
      version = "~> 5.0"
    }
  }

  backend "s3" {
    bucket = "webshop-terraform-state"
    key    = "webshop/terraform.tfstate"
    region = "eu-west-1"
  }
}
