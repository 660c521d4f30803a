# The web shop: a network from the public registry, the application from a local module, and
# the bucket that serves its static assets.

module "network" {
  source  = "terraform-aws-modules/vpc/aws"
  version = "5.1.2"

  name            = "${var.name}-vpc"
  cidr            = var.cidr
  azs             = local.azs
  private_subnets = [for i, az in local.azs : cidrsubnet(var.cidr, 4, i)]
  tags            = local.tags
}

module "app" {
  source = "./modules/app"

  name          = var.name
  subnet_ids    = module.network.private_subnets
  instance_type = var.instance_type
  replicas      = var.replicas
  tags          = local.tags

  providers = {
    aws = aws.primary
  }

  depends_on = [module.network]
}

resource "aws_s3_bucket" "assets" {
  bucket = "${var.name}-assets-${data.aws_caller_identity.current.account_id}"
  tags   = local.tags
}

resource "aws_s3_bucket_versioning" "assets" {
  bucket = aws_s3_bucket.assets.id

  versioning_configuration {
    status = "Enabled"
  }
}

data "aws_caller_identity" "current" {}

moved {
  from = aws_s3_bucket.static
  to   = aws_s3_bucket.assets
}
